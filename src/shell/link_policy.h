#pragma once
// Where addresses that a page wants to open go, decided without any window
// system: which ones the desktop may hand to the user's browser or mail
// program, whether a request for a new window is honoured, and what the
// shell's title strip names while a page outside the app is shown.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorin::links {

// http:, https: and mailto: addresses that parse as URLs. Everything else
// (file:, javascript:, data:, custom schemes that a desktop would hand to some
// installed program) never leaves the shell.
bool opens_outside(std::string_view address);

enum class NewWindowVerdict {
  Open,               // hand the address to the desktop's URL handler
  NoUserGesture,      // the page asked on its own
  RefusedRequester,   // the document that asked is not admitted
  UnsupportedAddress, // not an address the desktop may open
};

// A request for a new window (a link with a target, window.open). The shell
// never opens a second window of its own; the verdict says whether the
// address goes to the user's browser instead.
NewWindowVerdict decide_new_window(bool user_gesture, bool requester_admitted, std::string_view address);

// Text of a verdict other than Open, for the log.
std::string_view refusal_reason(NewWindowVerdict verdict);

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
