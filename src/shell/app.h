#pragma once
// The only face of the window shell that the program sees. Commands, plug-ins
// and start-up talk to these types; GTK, Win32 and WebView2 stay behind them.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/os.h"
#include "shell/context.h"

namespace quorin {

class WindowStateWatch;

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // Each takes effect before it returns when called on the main thread.
  virtual Result<void> minimize() = 0;
  virtual Result<void> maximize() = 0;
  virtual Result<void> unmaximize() = 0;
  virtual Result<bool> is_maximized() = 0;  // the shell's own record, not a query to the window manager
  virtual Result<void> unminimize() = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> set_focus() = 0;
  // Queued on the event loop and handled like a click on the close button.
  virtual Result<void> request_close() = 0;
  virtual Result<void> set_icon(const IconImage& icon) = 0;

  // A notice of the shell's own over the page area, for slow work the user
  // is waiting on. The page cannot see, cover or click it. It stays until
  // replaced or cleared; a failed one offers to dismiss it.
  enum class StatusKind { Working, Failed };
  virtual void show_status(StatusKind kind, const std::string& text) {
    (void)kind;
    (void)text;
  }
  virtual void clear_status() {}
  // Loads `address` in the window's web view, whatever it shows now.
  virtual Result<void> navigate(const std::string& address) = 0;
  // Where the shell reports the window's state for its page, if it does.
  virtual WindowStateWatch* state_watch() { return nullptr; }
};

// What the event loop can wait on, by its platform's kind: a file
// descriptor (POSIX) or a waitable kernel handle (Windows).
class Waitable {
 public:
  static Waitable descriptor(int fd) { return Waitable(fd); }
  static Waitable handle(void* handle) { return Waitable(reinterpret_cast<std::intptr_t>(handle)); }
  int fd() const { return static_cast<int>(value_); }
  void* handle() const { return reinterpret_cast<void*>(value_); }

 private:
  explicit Waitable(std::intptr_t value) : value_(value) {}
  std::intptr_t value_;
};

class App {
 public:
  virtual ~App() = default;
  virtual Window* get_window(std::string_view label) = 0;
  virtual const AppContext& context() const = 0;

  // Event-loop services for plug-ins; callbacks run on the main thread.
  // `on_readable` returns false to stop watching. On POSIX the loop watches
  // a file descriptor for input; on Windows a waitable kernel handle for
  // being signalled. 0 means not watched.
  using WatchId = std::uint64_t;
  virtual WatchId watch_readable(Waitable waitable, std::function<bool()> on_readable) = 0;
  virtual void unwatch(WatchId id) = 0;
  // `on_exit` runs once on the main thread when the child process
  // (ChildProcess::wait_target) has ended, with its exit code; the loop reaps
  // it. `on_tick` runs on the main thread every `interval` until it returns
  // false. Both give 0 when the shell cannot watch, and unwatch() ends either.
  virtual WatchId watch_child(std::intptr_t target, std::function<void(Result<ProcessExit>)> on_exit) {
    (void)target;
    (void)on_exit;
    return 0;
  }
  virtual WatchId add_timer(std::chrono::milliseconds interval, std::function<bool()> on_tick) {
    (void)interval;
    (void)on_tick;
    return 0;
  }

  // Releases the shell's resources and ends the process with `status`.
  [[noreturn]] virtual void exit_process(int status) = 0;
};

struct CommandReply {
  enum class Kind { Success, Failure };
  Kind kind = Kind::Success;
  nlohmann::json value;

  static CommandReply success(nlohmann::json value = nullptr) {
    return {Kind::Success, std::move(value)};
  }
  static CommandReply failure(std::string text) { return {Kind::Failure, std::move(text)}; }
};

// The one-shot way back to the page: the first send consumes it.
class ReplyChannel {
 public:
  using Sink = std::function<void(CommandReply)>;
  ReplyChannel() = default;
  ReplyChannel(std::string command, std::uint32_t success_callback,
               std::uint32_t error_callback, Sink sink)
      : command_(std::move(command)),
        success_callback_(success_callback),
        error_callback_(error_callback),
        sink_(std::move(sink)) {}
  ReplyChannel(ReplyChannel&&) noexcept = default;
  ReplyChannel& operator=(ReplyChannel&&) noexcept = default;
  ReplyChannel(const ReplyChannel&) = delete;
  ReplyChannel& operator=(const ReplyChannel&) = delete;

  // False when the channel was already used.
  bool send(CommandReply reply) {
    if (!sink_) return false;
    auto sink = std::exchange(sink_, nullptr);
    sink(std::move(reply));
    return true;
  }
  bool used() const { return !sink_; }
  const std::string& command() const { return command_; }
  std::uint32_t success_callback() const { return success_callback_; }
  std::uint32_t error_callback() const { return error_callback_; }

 private:
  std::string command_;
  std::uint32_t success_callback_ = 0;
  std::uint32_t error_callback_ = 0;
  Sink sink_;
};

using RawBytes = std::vector<std::uint8_t>;
using Payload = std::variant<nlohmann::json, RawBytes>;

struct CommandInvocation {
  std::string command;  // exactly as the page sent it
  Payload payload;
  Window* window = nullptr;  // the calling window
  std::string webview_label;
  std::vector<const AccessEntry*> access;  // the entries that admitted the call
  ReplyChannel reply;
};

// Returns true when the name is one of the handler's commands; exactly one reply
// has then been sent, or the handler keeps the reply channel and answers later
// from the event loop. False releases the invocation unanswered.
using CommandHandler = std::function<bool(CommandInvocation)>;
using SetupHook = std::function<Result<void>(App&)>;

class Plugin {
 public:
  virtual ~Plugin() = default;
  // While the app is built, after the shell's own page interfaces and before
  // any window exists. May end the process (a later instance handing over).
  virtual Result<void> initialize(App& app) = 0;
  virtual void on_exit(App& app) { (void)app; }
};

class AppBuilder {
 public:
  AppBuilder& plugin(std::unique_ptr<Plugin> plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
  }
  AppBuilder& setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
  }
  AppBuilder& invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
  }
  // Builds the app and runs the event loop on the calling thread. Returns the
  // loop's exit status, or an error when building fails.
  Result<int> run(AppContext context) &&;

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
  CommandHandler handler_;
};

}  // namespace quorin
