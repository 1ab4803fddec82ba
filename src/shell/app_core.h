#pragma once
// What both window shells do alike: the plug-ins and their calls, the windows
// by label, the ready event, the last window's end as the exit request, the
// termination request and the fatal start-up path. A shell derives from
// AppCore and supplies the loop primitive, window creation and quitting the
// loop; the event services plug-ins use (watches, timers) stay its own.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"

namespace quorin {

// The status of a program that ends on a fault: before the loop (the context
// cannot be built, a thread cannot start) or once it runs (a start-up step of
// the shell or a plug-in fails).
inline constexpr int kFatalExitStatus = 101;

// The one report of such a fault: `message` on standard error, every stream
// flushed. The loop's own path (AppCore::fatal) then ends through
// exit_process, which tests stand in for; before there is a loop,
// exit_fatally ends at once.
void report_fatal(std::string_view message);
[[noreturn]] void exit_fatally(std::string_view message);

class AppCore : public App {
 public:
  AppCore(AppContext context, CommandHandler handler);
  ~AppCore() override;
  AppCore(const AppCore&) = delete;
  AppCore& operator=(const AppCore&) = delete;

  // Builds `app` (the shell's loop, then the plug-ins in order) and runs it.
  // A plug-in that fails stops the build and is its error.
  static Result<int> run_app(std::unique_ptr<AppCore> app, std::vector<std::unique_ptr<Plugin>>& plugins,
                             const SetupHook& setup);

  Window* get_window(std::string_view label) override;
  const AppContext& context() const override { return context_; }
  [[noreturn]] void exit_process(int status) override;

  // Every window's transport hands its calls here, each with the calling
  // window, so that the reply goes back to that window's page.
  const CommandHandler& handler() const { return handler_; }
  // From the loop's start until the exit request; queued work after that
  // would never run.
  bool loop_running() const { return running_ && !quitting_; }

  // Events the shell reports.
  // A window's end. The window object may be the caller's `this`: it is
  // kept until the app goes.
  void window_destroyed(const std::string& label);
  // A termination request closes the windows as the user would, so plug-ins
  // hear the exit event and give back what they hold.
  void terminate_requested();
  // Start-up failed after the loop began: the message and status 101.
  [[noreturn]] void fatal(const Error& error);

 protected:
  // The ready event the shell queued: the windows, then the setup hook.
  void ready();
  // Ends every window while the shell's own resources still exist.
  void close_windows();
  bool has_windows() const { return !windows_.empty(); }

 private:
  // The event loop before any plug-in; without one there is nothing to run.
  virtual Result<void> prepare_loop() = 0;
  // Has `ready()` called from the loop once it runs.
  virtual void post_ready() = 0;
  // Runs the loop on this thread until quit_loop; its status.
  virtual int run_loop() = 0;
  virtual void quit_loop(int status) = 0;
  // Before the first window; `any` says whether one is to be created.
  virtual Result<void> prepare_windows(bool any) = 0;
  // The window object; it is in the window map before `open_window` shows
  // it, so that the window's own start-up can find it by label.
  virtual std::unique_ptr<Window> new_window(const WindowSettings& settings) = 0;
  virtual Result<void> open_window(Window& window) {
    (void)window;
    return {};
  }

  Result<void> build(std::vector<std::unique_ptr<Plugin>>& plugins);
  int run(const SetupHook& setup);
  Result<void> create_windows();

  AppContext context_;
  CommandHandler handler_;
  std::vector<std::unique_ptr<Plugin>>* plugins_ = nullptr;
  const SetupHook* setup_ = nullptr;
  bool running_ = false;
  bool quitting_ = false;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::vector<std::unique_ptr<Window>> retired_;
};

}  // namespace quorin
