#pragma once
// When the window's page cannot be shown, what the window does about it,
// decided without any window system or web engine: the page's process that
// ends is reloaded, and when it ends again within a short time a built-in
// page with a Reload button is shown instead of reloading in a loop; the app
// that cannot be shown (shell/load_outcome.h) gets a built-in offline page,
// which retries with a growing delay, at most a few times a minute, and each
// retry is a fresh load of the address the window was opened on: a failed
// load's own address may be a step of a sign-in that is stale by then.
//
// Each shell feeds the engine's events in and carries out the actions that
// come back. The caller passes the time in (a monotonic clock), so the
// schedule is exact wherever it runs.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/load_outcome.h"

namespace quorin {

class PageRecovery {
 public:
  using Time = std::chrono::steady_clock::duration;

  // A second end of the page's process within this time shows the built-in page.
  static constexpr std::chrono::seconds kRepeatedFailureWindow{30};
  // A page that does not answer for this long is given up: a busy machine
  // makes pages miss a few seconds, and the user's unsaved input goes with
  // a reload.
  static constexpr std::chrono::seconds kHangBound{15};
  // Reports of a hang further apart than this belong to separate hangs.
  static constexpr std::chrono::seconds kHangReportGap{30};
  // Delays before the offline page retries, the last one repeating.
  static constexpr int kRetryDelaysSeconds[] = {2, 4, 8, 15, 30};

  enum class Page { App, Offline, Crashed };

  struct Action {
    enum class Kind {
      Reload,       // reload the page that is shown
      LoadStart,    // load start_address()
      ShowOffline,  // load the built-in offline page, "retry in `seconds`", saying `reason`
      ShowCrashed,  // load the built-in page with the Reload button
      StartTimer,   // retry after `seconds`: retry_timer_fired() then
      CancelTimer,
      Minimize,     // the built-in page's buttons
      Close,
      Refuse,       // a page asked for a button's address: log it, do nothing
    };
    Kind kind;
    int seconds = -1;
    // Why the start address is loaded, for the log; empty for a first load.
    std::string_view why = {};
    // ShowOffline: why the app is not shown, and the status a server error names.
    OfflineReason reason = OfflineReason::NoAnswer;
    int status = 0;

    bool operator==(const Action&) const = default;
  };

  struct Step {
    std::vector<Action> actions;
    // The page's process ended a second time within the window.
    bool repeated_failure = false;
  };

  explicit PageRecovery(std::string start_address) : start_address_(std::move(start_address)) {}

  // The window is to show `address` (and return there on Retry).
  Step open(std::string address);
  // The page's own process ended (crashed, killed, or a frame's process
  // whose frames the engine leaves broken).
  Step process_ended(Time now);
  // The whole view is gone with its engine and is being made again; counted
  // like the page's process ending. A repeated loss shows the built-in page
  // once the new view is ready.
  Step view_lost(Time now);
  Step view_ready();
  // The page's process does not answer, as each shell hears it again and
  // again while it does not. True once it has not answered for kHangBound:
  // the shell then ends the process (or its view), and that end counts as
  // any other (process_ended, view_lost), so a page that hangs again soon
  // after comes to the built-in page instead of reloading for ever.
  bool page_unresponsive(Time now);
  // It answers again (a load finished, the engine says so).
  void page_responsive() { hang_since_.reset(); }
  // A top-level load of the app's ended so that the offline page stands in
  // (judge_load's verdict).
  Step app_unreachable(const LoadVerdict& verdict);
  // A page other than the built-in ones has come to stand in the window.
  Step page_loaded();
  // The committed top-level document is the built-in page. Unless the shell
  // is loading that page itself (loading_shell_page()), it came back some
  // other way (the history) and makes way for the app at once.
  Step shell_page_committed();
  // Any other top-level document committed: the built-in page's buttons are
  // gone with it.
  void document_committed() { shell_page_committed_ = false; }
  Step retry_timer_fired();
  // The user asked for a reload (a key): the page shown, or on a built-in
  // page its Retry.
  Step reload_asked();
  // The network came back.
  Step network_available();
  // A navigation to one of the built-in page's button addresses. Only the
  // shell's own committed page asks, and only on the user's own input.
  Step page_button(std::string_view target, bool user_input);

  // From the built-in page's load until the shell has seen it arrive; each
  // shell decides when that is (shell_page_arrived()).
  bool loading_shell_page() const { return loading_shell_page_; }
  void shell_page_arrived() { loading_shell_page_ = false; }

  Page shown() const { return shown_; }
  // Where Retry goes: the address the window was opened on.
  const std::string& start_address() const { return start_address_; }

 private:
  bool record_failure(Time now);
  void retry(Step& step, std::string_view why);
  void show_crashed(Step& step);

  std::string start_address_;
  Page shown_ = Page::App;
  bool loading_shell_page_ = false;
  bool shell_page_committed_ = false;
  bool crashed_when_ready_ = false;
  unsigned failed_attempts_ = 0;
  std::optional<Time> last_failure_;
  std::optional<Time> hang_since_;
  std::optional<Time> last_hang_report_;
};

}  // namespace quorin
