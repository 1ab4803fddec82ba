#pragma once
// When the shell's own title strip sits above the page, and what it names.
// A foreign page draws no title bar the shell can use, so while the committed
// top-level document is outside the access table the strip shows where the
// user is and leads back; the app's pages have their own title bar and the
// built-in pages their own buttons.
#include <string>
#include <string_view>

namespace quorin {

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

  bool shown() const { return shown_; }

 private:
  bool shown_ = false;
};

}  // namespace quorin
