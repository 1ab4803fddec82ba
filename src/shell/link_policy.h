#pragma once
// Where addresses that a page wants to open go, decided without any window
// system: which ones the desktop may hand to the user's browser or mail
// program, whether a request for a new window is honoured, and what the
// shell's title strip names while a page outside the app is shown.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorin::links {

// http:, https: and mailto: addresses that parse as URLs. Everything else
// (file:, javascript:, data:, custom schemes that a desktop would hand to some
// installed program) never leaves the shell.
bool opens_outside(std::string_view address);

// One user activation (a press or a key the user gave the page) opens at most
// one address outside the app, as a browser's pop-up blocker lets one pop-up
// through per click: the requests that follow in the same activation are
// refused. The allowance does not add up over several activations.
class OpeningAllowance {
 public:
  void user_activated() { available_ = true; }
  // True once per activation.
  bool take() { return std::exchange(available_, false); }

 private:
  bool available_ = false;
};

enum class NewWindowVerdict {
  Open,               // hand the address to the desktop's URL handler
  NoUserGesture,      // the page asked on its own
  RefusedRequester,   // the document that asked is not admitted
  UnsupportedAddress, // not an address the desktop may open
  AlreadyOpened,      // the user's activation has already opened an address outside
};

// A request for a new window (a link with a target, window.open). The shell
// never opens a second window of its own; the verdict says whether the
// address goes to the user's browser instead.
NewWindowVerdict decide_new_window(bool user_gesture, bool requester_admitted, std::string_view address);

// An Open verdict spends the activation's allowance; once it is spent, the
// verdict is AlreadyOpened. Other verdicts leave the allowance alone.
NewWindowVerdict spend_opening(NewWindowVerdict verdict, OpeningAllowance& allowance);

// Text of a verdict other than Open, for the log.
std::string_view refusal_reason(NewWindowVerdict verdict);

// Where a navigation leads, judged by its address alone.
enum class NavigationKind {
  Web,     // an http: or https: page, which the window shows
  Mail,    // mailto:, which only the desktop's mail program opens
  InPage,  // about:, data: and blob: documents, which the engine makes for frames
  Refused, // anything else (ftp:, smb:, file:, unknown schemes): neither shown nor handed to the desktop
};
NavigationKind classify_navigation(std::string_view address);

enum class TopLevelVerdict {
  Show,         // the window navigates
  OpenOutside,  // the desktop's mail program gets the address; the app stays
  Refuse,       // the navigation never starts; the app stays where it was
};

// A navigation of the top-level document. Only web pages replace the app's
// page; a mail address goes to the desktop when the user asked for it from a
// document of the app (`user_asked_from_app`); anything else is refused before
// the page is left, so the app keeps its state.
TopLevelVerdict decide_top_level_navigation(std::string_view address, bool user_asked_from_app);

// What the title strip shows for a page: its host (with a port that is not the
// scheme's default), or for an address without a host its scheme.
std::string location_label(std::string_view address);

// Links the user has activated in admitted documents a moment ago. A request
// that follows from such a click (a new window for the link, the top-level
// document leaving for it) is recognised by its exact address. Each record
// serves one request and expires soon; the list is short and starts over
// when full, so a page clicking through links cannot grow it.
class UserActivations {
 public:
  static constexpr std::int64_t kLifetimeUs = 5'000'000;
  static constexpr std::size_t kMaxRecords = 16;

  // `navigates_top`: the link was in the top-level document and leads that
  // document itself elsewhere (no target, or one naming it).
  void record(std::string address, bool navigates_top, std::int64_t now_us);
  // Takes the record for `address`; with `top_only`, only a link that
  // navigates the top-level document counts.
  bool take(std::string_view address, bool top_only, std::int64_t now_us);

 private:
  struct Record {
    std::string address;
    bool navigates_top;
    std::int64_t expires_us;
  };
  std::vector<Record> records_;
};

}  // namespace quorin::links
