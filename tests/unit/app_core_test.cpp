#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/app_core.h"
#include "shell/bridge.h"
#include "support/stub_window.h"

// The table of sequences names only what each one sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quorin {
namespace {

using Log = std::vector<std::string>;

// What ends the fake process: exit_process unwinds to the test instead.
struct ProcessEnded {
  int status;
};

// An event the fake loop takes from its queue, in order.
struct Event {
  enum class Kind { Ready, Destroyed, Terminate, Fatal } kind;
  std::string label;  // Destroyed: the window; Fatal: the error text
};
Event destroyed(std::string label) { return {Event::Kind::Destroyed, std::move(label)}; }
Event terminate() { return {Event::Kind::Terminate, {}}; }
Event fatal(std::string text) { return {Event::Kind::Fatal, std::move(text)}; }

class FakeShell;

// A window whose close, like the real ones, is queued on the loop and ends
// in its destruction report.
class FakeWindow final : public quorin_test::StubWindow {
 public:
  FakeWindow(FakeShell& shell, std::string label) : StubWindow(std::move(label)), shell_(shell) {}
  Result<void> request_close() override;

 private:
  FakeShell& shell_;
};

// What the fake platform is told to do at each step.
struct Behaviour {
  bool loop_fails = false;
  std::optional<std::string> window_fails;  // the label whose opening fails
  std::vector<Event> events;                // what the user and the system do after the ready event
};

class FakeShell final : public AppCore {
 public:
  FakeShell(AppContext context, Behaviour behaviour, Log& log, CommandHandler handler = {})
      : AppCore(std::move(context), std::move(handler)), behaviour_(std::move(behaviour)), log_(log) {}

  WatchId watch_readable(quorin::Waitable, std::function<bool()>) override { return 0; }
  void unwatch(WatchId) override {}
  [[noreturn]] void exit_process(int status) override {
    log_.push_back("exit process " + std::to_string(status));
    throw ProcessEnded{status};
  }

  void queue(Event event) { queue_.push_back(std::move(event)); }
  Log& log() { return log_; }
  // The ready event without the loop.
  void open_windows() { ready(); }

 private:
  Result<void> prepare_loop() override {
    log_.push_back("prepare loop");
    if (behaviour_.loop_fails) return fail("no display");
    return {};
  }
  void post_ready() override { queue_.push_back({Event::Kind::Ready, {}}); }
  int run_loop() override {
    while (!quit_) {
      // An empty queue without an exit request is a loop that would wait forever.
      if (queue_.empty()) return -1;
      Event event = std::move(queue_.front());
      queue_.pop_front();
      switch (event.kind) {
        case Event::Kind::Ready:
          ready();
          for (auto& later : behaviour_.events) queue_.push_back(later);
          break;
        case Event::Kind::Destroyed:
          log_.push_back("destroyed " + event.label);
          window_destroyed(event.label);
          break;
        case Event::Kind::Terminate:
          log_.push_back("terminate");
          terminate_requested();
          break;
        case Event::Kind::Fatal:
          AppCore::fatal(Error{event.label});
      }
    }
    return *quit_;
  }
  void quit_loop(int status) override {
    log_.push_back("quit " + std::to_string(status));
    quit_ = status;
  }
  Result<void> prepare_windows(bool any) override {
    log_.push_back(any ? "prepare windows" : "prepare no window");
    return {};
  }
  std::unique_ptr<Window> new_window(const WindowSettings& settings) override {
    log_.push_back("new " + settings.label);
    return std::make_unique<FakeWindow>(*this, settings.label);
  }
  Result<void> open_window(Window& window) override {
    log_.push_back("open " + window.label() + (get_window(window.label()) == &window ? " (found)" : ""));
    if (behaviour_.window_fails == window.label()) return fail("no window for " + window.label());
    return {};
  }

  Behaviour behaviour_;
  Log& log_;
  std::deque<Event> queue_;
  std::optional<int> quit_;
};

Result<void> FakeWindow::request_close() {
  shell_.log().push_back("close " + label());
  if (!shell_.loop_running()) return fail("loop not running");
  shell_.queue(destroyed(label()));
  return {};
}

// A plug-in that records its calls and can fail or end the process.
class RecordingPlugin final : public Plugin {
 public:
  enum class Start { Ok, Fails, EndsProcess };
  RecordingPlugin(std::string name, Start start, Log& log) : name_(std::move(name)), start_(start), log_(log) {}
  Result<void> initialize(App& app) override {
    log_.push_back("initialize " + name_);
    if (start_ == Start::Fails) return fail(name_ + " refused");
    // A later instance hands over to the first and ends.
    if (start_ == Start::EndsProcess) app.exit_process(0);
    return {};
  }
  void on_exit(App&) override { log_.push_back("on_exit " + name_); }

 private:
  std::string name_;
  Start start_;
  Log& log_;
};

using Start = RecordingPlugin::Start;

struct PluginSpec {
  std::string name;
  Start start = Start::Ok;
};

struct Sequence {
  std::string name;
  std::vector<std::string> windows;  // labels to create; a leading '-' is configured but not created
  std::vector<PluginSpec> plugins;
  std::optional<bool> setup_ok;  // no hook when empty
  Behaviour behaviour;
  Log expected_log;
  // One of: the loop's status, the build's error, the process's end.
  std::optional<int> status;
  std::optional<std::string> error;
  std::optional<int> process_status;
  std::string expected_stderr;
};

std::ostream& operator<<(std::ostream& out, const Sequence& sequence) { return out << sequence.name; }

AppContext context_with(const std::vector<std::string>& windows) {
  AppContext context;
  for (const auto& label : windows) {
    WindowSettings settings;
    settings.create = !label.starts_with('-');
    settings.label = settings.create ? label : label.substr(1);
    context.config.windows.push_back(settings);
  }
  return context;
}

class AppCoreSequence : public testing::TestWithParam<Sequence> {};

TEST_P(AppCoreSequence, RunsInOrder) {
  const Sequence& sequence = GetParam();
  Log log;
  std::vector<std::unique_ptr<Plugin>> plugins;
  for (const auto& plugin : sequence.plugins) {
    plugins.push_back(std::make_unique<RecordingPlugin>(plugin.name, plugin.start, log));
  }
  SetupHook setup;
  if (sequence.setup_ok) {
    setup = [&log, ok = *sequence.setup_ok](App& app) -> Result<void> {
      log.push_back(std::string("setup") + (app.get_window("main") ? " with main" : ""));
      if (!ok) return fail("icon unreadable");
      return {};
    };
  }

  testing::internal::CaptureStderr();
  std::optional<Result<int>> result;
  std::optional<int> ended;
  try {
    result = AppCore::run_app(std::make_unique<FakeShell>(context_with(sequence.windows), sequence.behaviour, log),
                              plugins, setup);
  } catch (const ProcessEnded& end) {
    ended = end.status;
  }
  const std::string stderr_text = testing::internal::GetCapturedStderr();

  EXPECT_EQ(log, sequence.expected_log);
  EXPECT_EQ(stderr_text, sequence.expected_stderr);
  EXPECT_EQ(ended, sequence.process_status);
  if (sequence.status) {
    ASSERT_TRUE(result && *result) << (result ? result->error().message : "no result");
    EXPECT_EQ(**result, *sequence.status);
  }
  if (sequence.error) {
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error().message, *sequence.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, AppCoreSequence,
    testing::Values(
        Sequence{.name = "LastWindowClosedEndsTheLoopThenPluginsHearTheExit",
                 .windows = {"main"},
                 .plugins = {{"single"}, {"update"}},
                 .setup_ok = true,
                 .behaviour = {.events = {destroyed("main")}},
                 .expected_log = {"prepare loop", "initialize single", "initialize update", "prepare windows",
                                  "new main", "open main (found)", "setup with main", "destroyed main", "quit 0",
                                  "on_exit single", "on_exit update"},
                 .status = 0},
        Sequence{.name = "OneOfTwoWindowsClosedKeepsTheLoop",
                 .windows = {"main", "second"},
                 .plugins = {{"single"}},
                 .behaviour = {.events = {destroyed("second"), destroyed("second"), destroyed("unknown"),
                                          destroyed("main")}},
                 .expected_log = {"prepare loop", "initialize single", "prepare windows", "new main",
                                  "open main (found)", "new second", "open second (found)", "destroyed second",
                                  "destroyed second", "destroyed unknown", "destroyed main", "quit 0",
                                  "on_exit single"},
                 .status = 0},
        Sequence{.name = "TerminationClosesEveryWindowAsTheUserWould",
                 .windows = {"main", "second"},
                 .plugins = {{"single"}},
                 .setup_ok = true,
                 .behaviour = {.events = {terminate()}},
                 .expected_log = {"prepare loop", "initialize single", "prepare windows", "new main",
                                  "open main (found)", "new second", "open second (found)", "setup with main",
                                  "terminate", "close main", "close second", "destroyed main", "destroyed second",
                                  "quit 0", "on_exit single"},
                 .status = 0},
        Sequence{.name = "TerminationWithoutWindowsEndsTheLoop",
                 .windows = {"-main"},
                 .plugins = {{"single"}},
                 .setup_ok = true,
                 .behaviour = {.events = {terminate()}},
                 .expected_log = {"prepare loop", "initialize single", "prepare no window", "setup",
                                  "terminate", "quit 0", "on_exit single"},
                 .status = 0},
        Sequence{.name = "PluginThatFailsStopsTheBuild",
                 .windows = {"main"},
                 .plugins = {{"single"}, {"update", Start::Fails}, {"last"}},
                 .setup_ok = true,
                 .expected_log = {"prepare loop", "initialize single", "initialize update"},
                 .error = "update refused"},
        Sequence{.name = "PluginThatEndsTheProcessEndsItBeforeAnyWindow",
                 .windows = {"main"},
                 .plugins = {{"single", Start::EndsProcess}, {"update"}},
                 .setup_ok = true,
                 .expected_log = {"prepare loop", "initialize single", "exit process 0"},
                 .process_status = 0},
        Sequence{.name = "NoLoopNoPlugin",
                 .windows = {"main"},
                 .plugins = {{"single"}},
                 .behaviour = {.loop_fails = true},
                 .expected_log = {"prepare loop"},
                 .error = "no display"},
        Sequence{.name = "SetupHookThatFailsIsFatal",
                 .windows = {"main"},
                 .plugins = {{"single"}},
                 .setup_ok = false,
                 .behaviour = {.events = {destroyed("main")}},
                 .expected_log = {"prepare loop", "initialize single", "prepare windows", "new main",
                                  "open main (found)", "setup with main", "exit process 101"},
                 .process_status = 101,
                 .expected_stderr = "Failed to setup app: icon unreadable\n"},
        Sequence{.name = "WindowThatCannotOpenIsFatalBeforeTheSetupHook",
                 .windows = {"main", "second"},
                 .plugins = {{"single"}},
                 .setup_ok = true,
                 .behaviour = {.window_fails = "main"},
                 .expected_log = {"prepare loop", "initialize single", "prepare windows", "new main",
                                  "open main (found)", "exit process 101"},
                 .process_status = 101,
                 .expected_stderr = "Failed to setup app: no window for main\n"},
        Sequence{.name = "PageThatCannotBeShownIsFatal",
                 .windows = {"main"},
                 .plugins = {{"single"}},
                 .behaviour = {.events = {fatal("the runtime refused the controller"), destroyed("main")}},
                 .expected_log = {"prepare loop", "initialize single", "prepare windows", "new main",
                                  "open main (found)", "exit process 101"},
                 .process_status = 101,
                 .expected_stderr = "Failed to setup app: the runtime refused the controller\n"}),
    [](const testing::TestParamInfo<Sequence>& info) { return info.param.name; });

// A window closed after the exit request would never be closed: the loop that
// would carry it out is ending.
TEST(AppCore, LoopRunsFromItsStartUntilTheExitRequest) {
  Log log;
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::vector<bool> running;
  auto shell = std::make_unique<FakeShell>(context_with({"main"}), Behaviour{.events = {destroyed("main")}}, log);
  FakeShell* app = shell.get();
  running.push_back(app->loop_running());
  SetupHook setup = [&](App&) -> Result<void> {
    running.push_back(app->loop_running());
    return {};
  };
  auto result = AppCore::run_app(std::move(shell), plugins, setup);
  ASSERT_TRUE(result);
  EXPECT_EQ(running, (std::vector<bool>{false, true}));
}

// The handler every window shares; each reply reaches the page of the window
// that called, also when it comes later and another window has gone.
TEST(AppCore, ReplyGoesBackToTheCallingWindow) {
  std::vector<std::pair<std::string, ReplyChannel>> kept;
  CommandHandler handler = [&](CommandInvocation call) {
    kept.emplace_back(call.window->label(), std::move(call.reply));
    return true;
  };
  Log log;
  FakeShell shell(context_with({"main", "second"}), {}, log, handler);
  shell.open_windows();

  std::map<std::string, std::vector<std::string>> pages;
  auto call_from = [&](const std::string& label, std::uint32_t ok) {
    AccessDecision admitted{std::vector<const AccessEntry*>{}};
    bridge::PendingCall call{"desktop_window_minimize", ok, ok + 1, bridge::ArgumentForm::None, {}};
    bridge::answer_call(shell.context(), shell.handler(), shell.get_window(label), label, admitted, call,
                        [&pages, label](const std::string& reply) { pages[label].push_back(reply); });
  };
  call_from("main", 10);
  call_from("second", 20);
  ASSERT_EQ(kept.size(), 2u);
  shell.window_destroyed("main");
  for (auto& [label, reply] : kept) reply.send(CommandReply::success(label));

  EXPECT_EQ(pages["main"], (std::vector<std::string>{bridge::encode_reply(10, "main")}));
  EXPECT_EQ(pages["second"], (std::vector<std::string>{bridge::encode_reply(20, "second")}));
}

}  // namespace
}  // namespace quorin
