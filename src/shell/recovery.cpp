/*
 * Turns engine and user events into a Step, whose actions the shell carries out in order, and
 * keeps the state the next event is judged by. On a reload request shown_ decides: the app's page
 * is reloaded in place, a built-in page gives way to a fresh load of the start address.
 * process_ended and view_lost share last_failure_, so one of each within the window is a repeat. A
 * retry leaves shown_ alone until page_loaded sets it to App.
 */
#include "shell/recovery.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "shell/builtin_pages.h"

namespace quorin {

using Kind = PageRecovery::Action::Kind;

PageRecovery::Step PageRecovery::open(std::string address) {
  start_address_ = std::move(address);
  return {{{Kind::LoadStart}}};
}

bool PageRecovery::record_failure(Time now) {
  // Measured from the latest failure, not the first: ends at 0, 25 and 50 s make both later ones
  // repeats.
  const bool again = last_failure_ && now - *last_failure_ < kRepeatedFailureWindow;
  last_failure_ = now;
  return again;
}

void PageRecovery::retry(Step& step, std::string_view why) {
  step.actions.push_back({Kind::CancelTimer});
  step.actions.push_back({Kind::LoadStart, -1, why});
}

// A pending retry would take the window off the page that is there to stop
// the reloading.
void PageRecovery::show_crashed(Step& step) {
  shown_ = Page::Crashed;
  loading_shell_page_ = true;
  step.actions.push_back({Kind::CancelTimer});
  step.actions.push_back({Kind::ShowCrashed});
}

PageRecovery::Step PageRecovery::process_ended(Time now) {
  Step step;
  step.repeated_failure = record_failure(now);
  if (step.repeated_failure || shown_ == Page::Crashed) {
    show_crashed(step);
  } else if (shown_ == Page::App) {
    step.actions.push_back({Kind::Reload});
  } else {
    retry(step, "after the page's process ended");
  }
  return step;
}

PageRecovery::Step PageRecovery::view_lost(Time now) {
  Step step;
  step.repeated_failure = record_failure(now);
  // There is no view to load a page in yet, so the verdict waits here for view_ready, which clears
  // it as it reads it.
  crashed_when_ready_ = step.repeated_failure;
  return step;
}

PageRecovery::Step PageRecovery::view_ready() {
  Step step;
  if (std::exchange(crashed_when_ready_, false)) {
    show_crashed(step);
  } else {
    step.actions.push_back({Kind::LoadStart});
  }
  return step;
}

bool PageRecovery::page_unresponsive(Time now) {
  // Reports at 0, 5, 10 and 15 s return true at the last; one 31 s after the previous report
  // starts a new hang.
  if (!last_hang_report_ || now - *last_hang_report_ > kHangReportGap) hang_since_.reset();
  last_hang_report_ = now;
  if (!hang_since_) hang_since_ = now;
  if (now - *hang_since_ < kHangBound) return false;
  hang_since_.reset();
  return true;
}

PageRecovery::Step PageRecovery::app_unreachable(const LoadVerdict& verdict) {
  const std::size_t last = std::size(kRetryDelaysSeconds) - 1;
  // Read before the increment: the first failure waits 2 s, the fifth and later ones 30 s, until
  // page_loaded resets the count.
  const int delay = kRetryDelaysSeconds[std::min<std::size_t>(failed_attempts_, last)];
  ++failed_attempts_;
  shown_ = Page::Offline;
  loading_shell_page_ = true;
  return {{{Kind::CancelTimer}, {Kind::ShowOffline, delay, {}, verdict.reason, verdict.status}, {Kind::StartTimer, delay}}};
}

PageRecovery::Step PageRecovery::page_loaded() {
  shown_ = Page::App;
  failed_attempts_ = 0;
  return {{{Kind::CancelTimer}}};
}

PageRecovery::Step PageRecovery::shell_page_committed() {
  // shell_page_arrived() must come after this call, or the shell's own page would be taken for one
  // from the history and its buttons refused.
  shell_page_committed_ = loading_shell_page_;
  Step step;
  if (!shell_page_committed_) retry(step, "instead of a built-in page from the history");
  return step;
}

PageRecovery::Step PageRecovery::retry_timer_fired() {
  Step step;
  retry(step, "after a delay");
  return step;
}

PageRecovery::Step PageRecovery::reload_asked() {
  Step step;
  if (shown_ == Page::App) {
    step.actions.push_back({Kind::Reload});
  } else {
    retry(step, "at the user's request");
  }
  return step;
}

PageRecovery::Step PageRecovery::network_available() {
  Step step;
  if (shown_ == Page::Offline) retry(step, "as the network changed");
  return step;
}

PageRecovery::Step PageRecovery::page_button(std::string_view target, bool user_input) {
  Step step;
  if (shown_ == Page::App || !shell_page_committed_ || !user_input) {
    step.actions.push_back({Kind::Refuse});
  } else if (target == builtin_pages::kRetryAction) {
    retry(step, "at the user's request");
  } else if (target == builtin_pages::kMinimizeAction) {
    step.actions.push_back({Kind::Minimize});
  } else if (target == builtin_pages::kCloseAction) {
    step.actions.push_back({Kind::Close});
  }
  return step;
}

}  // namespace quorin
