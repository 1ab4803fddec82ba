#pragma once
// A window-less App whose loop the test turns: children's ends and timers,
// checked every few milliseconds with the system's own calls. Enough to run
// the updater against real processes without a window shell.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "shell/app.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#endif

namespace quorin::testing {

class PollingLoop final : public App {
 public:
  Window* get_window(std::string_view) override { return nullptr; }
  const AppContext& context() const override { return context_; }
  WatchId watch_readable(quorin::Waitable, std::function<bool()>) override { return 0; }
  void unwatch(WatchId id) override {
    children_.erase(id);
    timers_.erase(id);
  }
  [[noreturn]] void exit_process(int) override { std::abort(); }

  WatchId watch_child(std::intptr_t target, std::function<void(Result<ProcessExit>)> on_exit) override {
    children_[++last_] = Child{target, std::move(on_exit)};
    return last_;
  }
  WatchId add_timer(std::chrono::milliseconds interval, std::function<bool()> on_tick) override {
    timers_[++last_] = Timer{interval, Clock::now() + interval, std::move(on_tick)};
    return last_;
  }

  // Turns the loop until `done` holds or `limit` has passed; false then.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::minutes(2)) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      turn();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::size_t watched_children() const { return children_.size(); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Child {
    std::intptr_t target;
    std::function<void(Result<ProcessExit>)> on_exit;
  };
  struct Timer {
    std::chrono::milliseconds interval;
    Clock::time_point due;
    std::function<bool()> on_tick;
  };

  static std::optional<ProcessExit> ended(std::intptr_t target) {
#ifdef _WIN32
    HANDLE process = reinterpret_cast<HANDLE>(target);
    if (::WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(process, &code);
    return ProcessExit{.code = code};
#else
    int status = 0;
    if (::waitpid(static_cast<pid_t>(target), &status, WNOHANG) != static_cast<pid_t>(target)) return std::nullopt;
    return ProcessExit{.code = WIFSIGNALED(status) ? 128u + static_cast<std::uint32_t>(WTERMSIG(status))
                                                   : static_cast<std::uint32_t>(WEXITSTATUS(status))};
#endif
  }

  void turn() {
    for (auto it = children_.begin(); it != children_.end();) {
      if (auto exit = ended(it->second.target)) {
        auto on_exit = std::move(it->second.on_exit);
        it = children_.erase(it);
        on_exit(*exit);
        return;  // the callback may have changed the watches
      }
      ++it;
    }
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (Clock::now() < it->second.due) continue;
      const WatchId id = it->first;
      it->second.due += it->second.interval;
      auto on_tick = it->second.on_tick;
      if (!on_tick()) timers_.erase(id);
      return;
    }
  }

  AppContext context_;
  std::map<WatchId, Child> children_;
  std::map<WatchId, Timer> timers_;
  WatchId last_ = 0;
};

}  // namespace quorin::testing
