#pragma once
// Links of the app's own scheme, <scheme>://open/<path>?<query>#<fragment>:
// a web site's "open in the desktop app" button, a link in a message, the end
// of a sign-in in the system browser. Each leads to a page of the app on its
// start address's origin, and to nothing else: a link is outside input, so
// every way of naming another host or climbing out of the app is refused.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/url/url.h"
#include "shell/access.h"
#include "shell/context.h"

namespace quorin::app_link {

// Links and the addresses they lead to are at most this long.
inline constexpr std::size_t kMaxLength = 8192;

struct Reading {
  enum class Kind {
    NotALink,  // any other argument: never acted on, never reported
    Mapped,    // `text` is the app's address
    Refused,   // `text` says why
  };
  Kind kind = Kind::NotALink;
  std::string text;
};

// One command-line argument. It is a link only as a whole that parses as a
// URL with exactly `scheme`. `start` is the window's start address, and the
// address a link maps to must be on its origin and admitted by `table` for
// the window's commands in `window_label`.
Reading read_link(std::string_view argument, std::string_view scheme, const url::Url& start,
                  const AccessTable& table, std::string_view window_label);

using LogLine = std::function<void(std::string_view)>;

// The address of the last link among `args` (args[0], the program, is not
// looked at) that maps for the main window, or nothing. Every refused link
// is reported through `log`, one line each; the line never repeats the link,
// which may carry a sign-in's authorisation code.
std::optional<std::string> main_window_link(std::span<const std::string> args, const AppContext& context,
                                            const LogLine& log);

}  // namespace quorin::app_link
