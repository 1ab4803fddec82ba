#include "shell/recovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace quorin {

std::ostream& operator<<(std::ostream& out, const PageRecovery::Action& action) {
  static const char* const names[] = {"Reload", "LoadStart", "ShowOffline", "ShowCrashed", "StartTimer",
                                      "CancelTimer", "Minimize", "Close", "Refuse"};
  out << names[static_cast<int>(action.kind)];
  if (action.seconds >= 0) out << "(" << action.seconds << ")";
  if (!action.why.empty()) out << "[" << action.why << "]";
  return out;
}

namespace {

using Action = PageRecovery::Action;
using Kind = Action::Kind;
using Page = PageRecovery::Page;
using std::chrono::seconds;

constexpr const char* kStart = "https://app.example/";

struct Event {
  enum class Type {
    Open, ProcessEnded, ViewLost, ViewReady, Unreachable, Loaded,
    ShellCommitted, ShellCommittedLoading, OtherCommitted, Arrived, Timer, Network, Button,
  };
  Type type;
  int at_seconds = 0;
  std::string address = {};
  bool flag = false;  // admitted, or the user's input for a button
};

Event open(std::string address) { return {Event::Type::Open, 0, std::move(address)}; }
Event ended(int at) { return {Event::Type::ProcessEnded, at}; }
Event lost(int at) { return {Event::Type::ViewLost, at}; }
Event ready() { return {Event::Type::ViewReady}; }
// The offline page stands in, as judge_load decides.
Event unreachable() { return {Event::Type::Unreachable}; }
Event loaded() { return {Event::Type::Loaded}; }
// The shell's own page commits (and, as on Linux, has arrived with it).
Event shell_committed() { return {Event::Type::ShellCommitted}; }
// The shell's own page commits while the shell still loads it.
Event shell_committed_loading() { return {Event::Type::ShellCommittedLoading}; }
Event other_committed() { return {Event::Type::OtherCommitted}; }
Event arrived() { return {Event::Type::Arrived}; }
Event timer() { return {Event::Type::Timer}; }
Event network() { return {Event::Type::Network}; }
Event button(std::string target, bool user = true) { return {Event::Type::Button, 0, std::move(target), user}; }

PageRecovery::Step apply(PageRecovery& recovery, const Event& event) {
  const PageRecovery::Time now = seconds(1000 + event.at_seconds);
  switch (event.type) {
    case Event::Type::Open: return recovery.open(event.address);
    case Event::Type::ProcessEnded: return recovery.process_ended(now);
    case Event::Type::ViewLost: return recovery.view_lost(now);
    case Event::Type::ViewReady: return recovery.view_ready();
    case Event::Type::Unreachable: return recovery.app_unreachable({LoadVerdict::Shows::Offline, OfflineReason::NoAnswer});
    case Event::Type::Loaded: return recovery.page_loaded();
    case Event::Type::ShellCommitted: {
      auto step = recovery.shell_page_committed();
      recovery.shell_page_arrived();
      return step;
    }
    case Event::Type::ShellCommittedLoading: return recovery.shell_page_committed();
    case Event::Type::OtherCommitted: recovery.document_committed(); return {};
    case Event::Type::Arrived: recovery.shell_page_arrived(); return {};
    case Event::Type::Timer: return recovery.retry_timer_fired();
    case Event::Type::Network: return recovery.network_available();
    case Event::Type::Button: return recovery.page_button(event.address, event.flag);
  }
  return {};
}

const Action reload{Kind::Reload};
const Action cancel{Kind::CancelTimer};
const Action crashed{Kind::ShowCrashed};
const Action refuse{Kind::Refuse};
const Action minimize{Kind::Minimize};
const Action close_window{Kind::Close};
Action offline(int seconds) { return {Kind::ShowOffline, seconds}; }
Action retry_in(int seconds) { return {Kind::StartTimer, seconds}; }
Action resume(std::string_view why = {}) { return {Kind::LoadStart, -1, why}; }

using Actions = std::vector<Action>;
// The offline page for the given countdown, with its timer.
Actions offline_for(int seconds) { return {cancel, offline(seconds), retry_in(seconds)}; }
Actions retry(std::string_view why) { return {cancel, resume(why)}; }

struct Case {
  const char* name;
  std::vector<Event> events;
  // What each event asks for, in order.
  std::vector<Actions> actions;
  Page shown;
  std::string start_address = kStart;
};

void expect_sequence(const Case& c) {
  SCOPED_TRACE(c.name);
  ASSERT_EQ(c.events.size(), c.actions.size());
  PageRecovery recovery(kStart);
  for (std::size_t i = 0; i < c.events.size(); ++i) {
    EXPECT_EQ(apply(recovery, c.events[i]).actions, c.actions[i]) << "event " << i;
  }
  EXPECT_EQ(recovery.shown(), c.shown);
  EXPECT_EQ(recovery.start_address(), c.start_address);
}

TEST(PageRecovery, EventSequences) {
  const Case cases[] = {
      {"a process end reloads the page",
       {ended(0)}, {{reload}}, Page::App},
      {"a second end within 30 s shows the crashed page",
       {ended(0), ended(29)}, {{reload}, {cancel, crashed}}, Page::Crashed},
      {"ends 30 s apart each reload, the window counting from the last",
       {ended(0), ended(30), ended(61), ended(70)}, {{reload}, {reload}, {reload}, {cancel, crashed}}, Page::Crashed},
      {"the crashed page stays when its process ends once more, however late",
       {ended(0), ended(1), ended(500)}, {{reload}, {cancel, crashed}, {cancel, crashed}}, Page::Crashed},
      {"offline retries after 2, 4, 8, 15, then every 30 s",
       {unreachable(), unreachable(), unreachable(), unreachable(), unreachable(),
        unreachable()},
       {offline_for(2), offline_for(4), offline_for(8), offline_for(15), offline_for(30), offline_for(30)},
       Page::Offline},
      {"a page that loads starts the schedule over",
       {unreachable(), unreachable(), loaded(), unreachable()},
       {offline_for(2), offline_for(4), {cancel}, offline_for(2)}, Page::Offline},
      {"the timer and the network retry the offline page",
       {unreachable(), timer(), network()},
       {offline_for(2), retry("after a delay"), retry("as the network changed")}, Page::Offline},
      {"the network alone does nothing while the app is shown",
       {network(), ended(0), ended(29), network()}, {{}, {reload}, {cancel, crashed}, {}}, Page::Crashed},
      {"a process end on the offline page retries",
       {unreachable(), ended(0)}, {offline_for(2), retry("after the page's process ended")}, Page::Offline},
      {"a lost view loads the resume address in the new one",
       {lost(0), ready()}, {{}, {resume()}}, Page::App},
      {"a view lost twice within 30 s shows the crashed page in the new one, once",
       {lost(0), ready(), lost(5), ready(), lost(100), ready()},
       {{}, {resume()}, {}, {cancel, crashed}, {}, {resume()}}, Page::Crashed},
      {"a lost view and a process end count together",
       {ended(0), lost(10), ready()}, {{reload}, {}, {cancel, crashed}}, Page::Crashed},
  };
  for (const auto& c : cases) expect_sequence(c);
}

// A failed load's own address may be a stale step of a sign-in (a redirect
// loop's callback): every retry starts from the address the window was opened on.
TEST(PageRecovery, RetryStartsFromTheAddressTheWindowWasOpenedOn) {
  const Case cases[] = {
      {"at first the start address", {loaded(), unreachable(), timer()},
       {{cancel}, offline_for(2), retry("after a delay")}, Page::Offline},
      {"an address the window was told to open",
       {open("https://app.example/link"), unreachable(), timer()},
       {{resume()}, offline_for(2), retry("after a delay")}, Page::Offline, "https://app.example/link"},
  };
  for (const auto& c : cases) expect_sequence(c);
}

// A reload key reloads the page shown; on a built-in page it is its Retry.
TEST(PageRecovery, AReloadKeyRetriesOnTheBuiltInPages) {
  PageRecovery recovery(kStart);
  EXPECT_EQ(recovery.reload_asked().actions, std::vector<Action>{reload});
  (void)recovery.app_unreachable({LoadVerdict::Shows::Offline, OfflineReason::NoAnswer});
  EXPECT_EQ(recovery.reload_asked().actions, retry("at the user's request"));
}

// What the offline page says comes with it.
TEST(PageRecovery, TheOfflinePageSaysWhy) {
  PageRecovery recovery(kStart);
  const auto step = recovery.app_unreachable({LoadVerdict::Shows::Offline, OfflineReason::ServerError, 503});
  ASSERT_EQ(step.actions.size(), 3u);
  EXPECT_EQ(step.actions[1].kind, Kind::ShowOffline);
  EXPECT_EQ(step.actions[1].reason, OfflineReason::ServerError);
  EXPECT_EQ(step.actions[1].status, 503);
}

// A page may ask for the buttons' addresses at any moment; only the shell's
// own committed page, on the user's input, gets them.
TEST(PageRecovery, TheBuiltInPagesButtonsActOnlyFromItsOwnCommittedDocument) {
  const std::string retry_action = "quorin-builtin:retry";
  const Case cases[] = {
      {"from the app", {button(retry_action)}, {{refuse}}, Page::App},
      {"while the offline page is on its way (the old document still runs)",
       {unreachable(), button(retry_action), button("quorin-builtin:close")},
       {offline_for(2), {refuse}, {refuse}}, Page::Offline},
      {"the user's click on the committed offline page",
       {unreachable(), shell_committed(), button(retry_action)},
       {offline_for(2), {}, retry("at the user's request")}, Page::Offline},
      {"minimise and close",
       {ended(0), ended(1), shell_committed(), button("quorin-builtin:minimize"), button("quorin-builtin:close")},
       {{reload}, {cancel, crashed}, {}, {minimize}, {close_window}}, Page::Crashed},
      {"a script's request on the committed page",
       {unreachable(), shell_committed(), button(retry_action, false)}, {offline_for(2), {}, {refuse}},
       Page::Offline},
      {"an address that is no button", {unreachable(), shell_committed(), button("quorin-builtin:offline")},
       {offline_for(2), {}, {}}, Page::Offline},
      {"after another document committed over it",
       {unreachable(), shell_committed(), other_committed(), button(retry_action)},
       {offline_for(2), {}, {}, {refuse}}, Page::Offline},
      {"after the app came back",
       {unreachable(), shell_committed(), loaded(), button(retry_action)},
       {offline_for(2), {}, {cancel}, {refuse}}, Page::App},
      // A built-in page the shell did not load (brought back from the history)
      // makes way for the app and has no buttons.
      {"a built-in page from the history",
       {shell_committed(), button(retry_action)},
       {retry("instead of a built-in page from the history"), {refuse}}, Page::App},
      {"the shell's page again once its own has arrived",
       {unreachable(), shell_committed(), shell_committed(), button(retry_action)},
       {offline_for(2), {}, retry("instead of a built-in page from the history"), {refuse}}, Page::Offline},
      // Where the shell hears its page arrive later than it commits (Windows),
      // its page commits while it is still loading it.
      {"committed before it has arrived",
       {unreachable(), shell_committed_loading(), button(retry_action), arrived(), button(retry_action)},
       {offline_for(2), {}, retry("at the user's request"), {}, retry("at the user's request")}, Page::Offline},
  };
  for (const auto& c : cases) expect_sequence(c);
}

// Reports come every few seconds while the page does not answer; only a
// hang that outlasts the bound gives the page up, and each hang counts once.
TEST(PageRecovery, AHangIsGivenUpOnlyOnceItOutlastsTheBound) {
  struct Case {
    const char* name;
    std::vector<int> reports;  // seconds
    std::vector<int> answered_after;  // indexes of reports after which the page answered again
    std::vector<bool> given_up;
  };
  const Case cases[] = {
      {"a busy machine's few seconds", {0, 3, 6}, {}, {false, false, false}},
      {"a hang that lasts", {0, 5, 10, 15, 20}, {}, {false, false, false, true, false}},
      {"given up again after the bound once more", {0, 15, 20, 30, 35}, {}, {false, true, false, false, true}},
      {"answered in between: the bound starts over", {0, 10, 14, 20}, {1}, {false, false, false, false}},
      {"reports far apart are separate hangs", {0, 31, 62}, {}, {false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageRecovery recovery(kStart);
    for (std::size_t i = 0; i < c.reports.size(); ++i) {
      EXPECT_EQ(recovery.page_unresponsive(seconds(1000 + c.reports[i])), c.given_up[i]) << "report " << i;
      if (std::find(c.answered_after.begin(), c.answered_after.end(), static_cast<int>(i)) != c.answered_after.end()) {
        recovery.page_responsive();
      }
    }
  }
}

TEST(PageRecovery, KnowsWhileItsPageIsLoadingAndWhenAnEndWasRepeated) {
  PageRecovery recovery(kStart);
  EXPECT_FALSE(recovery.loading_shell_page());
  (void)recovery.app_unreachable({LoadVerdict::Shows::Offline, OfflineReason::NoAnswer});
  EXPECT_TRUE(recovery.loading_shell_page());
  recovery.document_committed();
  EXPECT_TRUE(recovery.loading_shell_page()) << "until the shell says its page arrived";
  EXPECT_TRUE(recovery.shell_page_committed().actions.empty());
  recovery.shell_page_arrived();
  EXPECT_FALSE(recovery.loading_shell_page());

  EXPECT_FALSE(recovery.process_ended(seconds(100)).repeated_failure);
  EXPECT_TRUE(recovery.process_ended(seconds(129)).repeated_failure);
  EXPECT_TRUE(recovery.loading_shell_page());
  EXPECT_FALSE(recovery.view_lost(seconds(200)).repeated_failure);
}

}  // namespace
}  // namespace quorin
