#pragma once
// What the window shows once a top-level navigation has ended, the same rule
// for every engine. Each shell translates its engine's events into a
// `LoadEnd` and carries out the verdict; none judges a failed load itself.
//
// A frameless window must always leave the user a way forward: a title bar
// (the app's own, or the shell's strip over a page without one), a Retry.
// The offline page stands in for the app whenever the app's own address
// brought nothing the user could act on: no answer, a server failing, a
// certificate the engine refuses (never to be bypassed), an answer that stops
// before the page could be drawn, or no page at all on a first load. What any
// other site does is that site's page, under the strip.
#include <chrono>
#include <string>
#include <string_view>

namespace quorin {

// Where the navigation went.
enum class LoadTarget {
  App,        // an address the access table admits for the window's commands
  ShellPage,  // one of the shell's built-in pages
  OtherSite,
};

// How it ended, as every engine can say it.
struct LoadEnd {
  enum class Kind {
    Answered,            // a document came; `status` is its HTTP status (0 where the scheme has none)
    NoAnswer,            // cannot connect, name not resolved, reset, timed out, unreachable, not HTTP
    RedirectLoop,        // more than kMaxRedirects redirects
    CertificateRefused,  // the engine refused the server's certificate
    Stopped,             // stopped or cancelled: by the user, the shell, or a newer load
    HandedOut,           // handed to another program
    RefusedAddress,      // redirected to an address the window never shows
    Download,            // the answer is a file to save, not a page
    NoFirstPaint,        // nothing drawn within kFirstPaintBound of its start
  };
  Kind kind = Kind::Answered;
  int status = 0;
};

// Why the offline page shows, in the words it uses.
enum class OfflineReason { NoAnswer, RedirectLoop, Certificate, ServerError, Stalled, NotAPage };

struct LoadVerdict {
  enum class Shows {
    Engine,   // what the engine shows: the page, or its error page (under the strip where the page has no title bar)
    Offline,  // the offline page, with `reason`
  };
  Shows shows = Shows::Engine;
  OfflineReason reason = OfflineReason::NoAnswer;
  int status = 0;  // the HTTP status a server error names
  bool operator==(const LoadVerdict&) const = default;
};

// A load that has drawn nothing this long after it started has failed.
inline constexpr std::chrono::seconds kFirstPaintBound{20};
// Redirects one load may take before it counts as a loop.
inline constexpr int kMaxRedirects = 10;

// `window_has_page`: the window already shows a document of its own (a later
// load that leads nowhere leaves it there).
LoadVerdict judge_load(LoadTarget target, const LoadEnd& end, bool window_has_page);

// For the log: why a load that was not a page's answer failed.
std::string_view load_end_text(const LoadEnd& end);
// The log line for a load of `address` that ended so; `detail`: the engine's
// own words for the failure, where it has them.
std::string load_end_log(const LoadEnd& end, std::string_view address, std::string_view detail = {});

// The offline page's sentence; "{{PRODUCT}}" stands for the product's name
// and "{{STATUS}}" for the status a server error names.
std::string_view offline_reason_text(OfflineReason reason);

}  // namespace quorin
