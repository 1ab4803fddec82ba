#pragma once
// The update command as the window shell runs it: the download is a child
// process whose end is an event of the shell's loop, so the window keeps
// answering (moves, repaints, the page's other calls, a second start) while
// it runs, and a notice over the page shows how far it has got.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/os.h"
#include "shell/app.h"
#include "update/install_desktop_update.h"

namespace quorin {

// How often the notice reads the installer's size: a few times a second.
inline constexpr std::chrono::milliseconds kProgressInterval{250};

// The notice's texts. Sizes in SI units as desktops show them; the elapsed
// time as m:ss, or h:mm:ss from an hour on.
std::string download_progress_text(std::uint64_t bytes, std::chrono::milliseconds elapsed);
std::string download_failed_text(std::string_view log_path);

class DesktopUpdater {
 public:
  DesktopUpdater(App& app, OsServices& os, std::string update_publisher,
                 std::chrono::milliseconds download_wait_bound = kDownloadWaitBound);
  // Ends a download still running; nothing of the app is used any more.
  ~DesktopUpdater();
  DesktopUpdater(const DesktopUpdater&) = delete;
  DesktopUpdater& operator=(const DesktopUpdater&) = delete;

  // Runs the update for the page's `downloadUrl` and answers `reply` exactly
  // once: at once when another update is downloading ("a desktop update is
  // already downloading", nothing started) or a step before the download
  // fails; otherwise from the loop, after the download has ended and the
  // hand-off has started, or a step has failed, or the bound was reached
  // (the download is then ended: "desktop update download timed out; see
  // {log}"). The window labelled `window_label` shows the notice.
  void install_desktop_update(std::string_view download_url, const std::string& window_label, ReplyChannel reply);

  bool downloading() const { return current_ != nullptr; }

  // The app is ending: the download is ended with everything it started, no
  // hand-off starts, no file is removed, and the page is not answered.
  void abandon();

 private:
  struct Download {
    std::uint64_t serial = 0;
    PreparedUpdate update;
    std::unique_ptr<ChildProcess> child;
    ReplyChannel reply;
    std::string window_label;
    std::chrono::steady_clock::time_point started;
    App::WatchId exit_watch = 0;
    App::WatchId progress_timer = 0;
    App::WatchId bound_timer = 0;
    std::string shown;
  };

  void exited(std::uint64_t serial, Result<ProcessExit> exit);
  bool show_progress();
  void bound_reached();
  // Ends the current download's timers and hands its reply back.
  std::unique_ptr<Download> take_current();
  Window* window_of(const Download& download) const;

  App& app_;
  OsServices& os_;
  std::string update_publisher_;
  std::chrono::milliseconds bound_;
  std::uint64_t last_serial_ = 0;
  std::unique_ptr<Download> current_;
  // Downloads ended at the bound whose exit the loop has not reported yet;
  // each keeps its process until then, as the loop is still waiting on it.
  std::map<std::uint64_t, std::unique_ptr<Download>> ending_;
};

// Registers the updater with the window shell: the loop to wait in, and the
// exit event that ends a download still running. The program's command
// handler is given `run` as its update step.
class DesktopUpdatePlugin final : public Plugin {
 public:
  Result<void> initialize(App& app) override;
  void on_exit(App& app) override;

  // The update as the product runs it, with the real operating-system
  // services and the build's installer publisher. Before the app has
  // initialised the plugin there is no loop to wait in: the page is answered
  // at once.
  void run(const std::string& download_url, const std::string& window_label, ReplyChannel reply);

 private:
  std::optional<DesktopUpdater> updater_;
};

// The product's 30-minute bound, unless the build sets a shorter one for the
// tests (QUORIN_DOWNLOAD_WAIT_BOUND_MS when compiling update/download_bound.cpp).
std::chrono::milliseconds download_wait_bound();

}  // namespace quorin
