#pragma once
// Script dialogs (alert, confirm, prompt, the leave-page question) and
// window.print(), judged by the document that asked for them, decided without
// any window system.
//
// A dialog of the app's own top-level document (or of a frame of the same
// origin) is the app's, and the engine shows it as it always has. Every other
// dialog names the document that asked by its origin in the dialog's main
// text, as browsers do for embedded pages, so a frame or a page the window was
// taken to cannot speak with the app's voice. A document that the access table
// does not admit never gets a prompt (it is answered as cancelled, so no
// password or other text typed for "the app" reaches it) nor the print dialog,
// and after a few dialogs each one offers the user to stop further dialogs
// from that origin.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quorin::dialogs {

enum class Kind { Alert, Confirm, Prompt, BeforeUnload, Print };

// The document that asked, as the shell learnt it. `origin` is the serialised
// origin ("http://127.0.0.1:3001", "null" for an opaque one, empty when the
// shell could not tell which document asked).
struct Source {
  std::string origin;
  bool admitted = false;  // the access table admits the document
  bool embedded = false;  // a frame whose origin is not the top-level document's
};

enum class Action {
  Engine,  // the app's own: the engine's dialog, unchanged
  Show,    // the shell's dialog, with `heading` as its main text
  Cancel,  // answered as cancelled (prompt: null, confirm: false), nothing shown
};

struct Decision {
  Action action = Action::Cancel;
  std::string heading;         // "An embedded page at 127.0.0.1:3001 says"
  bool offer_to_stop = false;  // the dialog offers to stop further dialogs from this origin
};

// "An embedded page at {host} says" for a frame, "{host} says" for a
// top-level page; the host in the ASCII form the network sees, with a port
// that is not the scheme's default. Without a host: "An embedded page says" /
// "This page says".
std::string heading_for(const Source& source);

// Per window: what is decided for each dialog, and how many each origin
// outside the app has shown since the top-level document last changed.
class DialogGate {
 public:
  // Dialogs an origin outside the app shows before each further one offers to
  // stop them.
  static constexpr unsigned kFreeDialogs = 2;

  // `source` is empty when the shell does not know which document asked.
  Decision decide(Kind kind, const std::optional<Source>& source);
  // The user chose to stop further dialogs from this origin.
  void stop(const std::string& origin);
  // A new top-level document: counts and stops start over.
  void reset();

 private:
  struct Count {
    unsigned shown = 0;
    bool stopped = false;
  };
  std::map<std::string, Count> counts_;
};

}  // namespace quorin::dialogs
