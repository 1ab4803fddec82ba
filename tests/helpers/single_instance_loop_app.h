#pragma once
// A window-less App with a poll(2) loop, enough to run the single-instance
// service in a test or in a helper process without the GTK shell.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/app.h"

namespace quorin::testing {

class LoopApp : public App {
 public:
  explicit LoopApp(std::string identifier, Window* main_window = nullptr) : main_window_(main_window) {
    context_.config.identifier = std::move(identifier);
    if (::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) == -1) std::abort();
  }
  ~LoopApp() override {
    ::close(wake_pipe_[0]);
    ::close(wake_pipe_[1]);
  }

  Window* get_window(std::string_view label) override {
    return main_window_ != nullptr && label == main_window_->label() ? main_window_ : nullptr;
  }
  const AppContext& context() const override { return context_; }

  WatchId watch_readable(Waitable waitable, std::function<bool()> on_readable) override {
    const int fd = waitable.fd();
    std::lock_guard lock(mutex_);
    if ((::fcntl(fd, F_GETFL) & O_NONBLOCK) == 0) blocking_fd_watched_ = true;
    watches_[++last_id_] = Watch{fd, std::move(on_readable)};
    return last_id_;
  }
  void unwatch(WatchId id) override {
    std::lock_guard lock(mutex_);
    watches_.erase(id);
  }

  // Must not return; a test hook may throw to unwind back into the test.
  [[noreturn]] void exit_process(int status) override {
    if (on_exit_process) on_exit_process(status);
    std::abort();
  }
  std::function<void(int)> on_exit_process;

  // Waits until a watched descriptor is readable (or wake() is called) and runs
  // the callbacks of the ready ones, on the calling thread.
  void run_once() {
    std::vector<std::pair<WatchId, int>> snapshot;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [id, watch] : watches_) snapshot.emplace_back(id, watch.fd);
    }
    std::vector<pollfd> fds{{wake_pipe_[0], POLLIN, 0}};
    for (const auto& [id, fd] : snapshot) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) == -1) return;
    char drain[64];
    while (::read(wake_pipe_[0], drain, sizeof drain) > 0) {
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      std::function<bool()> callback;
      {
        std::lock_guard lock(mutex_);
        const auto it = watches_.find(snapshot[i - 1].first);
        if (it == watches_.end()) continue;
        callback = it->second.on_readable;
      }
      if (!callback()) unwatch(snapshot[i - 1].first);
    }
  }
  void wake() { (void)!::write(wake_pipe_[1], "w", 1); }

  std::size_t watch_count() const {
    std::lock_guard lock(mutex_);
    return watches_.size();
  }
  // True once any descriptor handed to watch_readable could block a read.
  bool blocking_fd_watched() const {
    std::lock_guard lock(mutex_);
    return blocking_fd_watched_;
  }

 private:
  struct Watch {
    int fd;
    std::function<bool()> on_readable;
  };
  AppContext context_;
  Window* main_window_;
  mutable std::mutex mutex_;
  std::map<WatchId, Watch> watches_;
  WatchId last_id_ = 0;
  bool blocking_fd_watched_ = false;
  int wake_pipe_[2] = {-1, -1};
};

}  // namespace quorin::testing
