#pragma once
// When the shell's own title strip sits above the page, and what it names.
// A frameless window must always have a title bar. A foreign page draws none
// the shell can use, so while the committed top-level document is outside the
// access table the strip shows where the user is and leads back; the app's
// pages have their own title bar, unless one turns out to have none once it
// is drawn (a sign-in portal on the app's address, a server's error page, a
// file the engine shows), and then the strip comes for it too; the built-in
// pages have their own buttons.
#include <string>
#include <string_view>

namespace quorin {

// What the strip's buttons are called (the names assistive technology reads;
// the window buttons are drawn as the system's glyphs). Back goes one page
// back in the window's history and shows only where there is one; Reload
// loads the page shown again; the way back to the app loads its address.
namespace strip_names {
inline constexpr std::string_view kHistoryBack = "Back";
inline constexpr std::string_view kReload = "Reload";
inline constexpr std::string_view kBackToApp = "Back to QUORIN";
}  // namespace strip_names

class TitleStripRule {
 public:
  enum class Change { Unchanged, Show, Hide };
  struct Decision {
    Change change = Change::Unchanged;
    // What the strip names (Show): links::location_label of the address.
    std::string label;

    bool operator==(const Decision&) const = default;
  };

  // A top-level document committed under `address`. `admitted`: the access
  // table admits it for the window's commands; `shell_page`: it is one of
  // the shell's built-in pages (or one is on its way).
  Decision document_committed(std::string_view address, bool admitted, bool shell_page);
  // The document at `address` has been drawn; `title_bar`: it has its own.
  // Only the committed document's word counts.
  Decision page_shown(std::string_view address, bool title_bar);

  bool shown() const { return shown_; }

 private:
  bool shown_ = false;
  std::string committed_;
  bool admitted_ = false;
};

}  // namespace quorin
