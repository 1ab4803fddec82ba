#include "update/desktop_updater.h"

#include <algorithm>
#include <utility>

#include "config/build_settings.h"

namespace quorin {
namespace {

constexpr std::string_view kNoLoopWatch = "the event loop cannot wait for the download";

std::string one_decimal(std::uint64_t value, std::uint64_t unit) {
  // Rounded to one decimal; 999.95 kB shows as 1000.0 kB rather than jumping units.
  const std::uint64_t tenths = (value * 10 + unit / 2) / unit;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  if (bytes < 1000 * 1000) return one_decimal(bytes, 1000) + " kB";
  if (bytes < 1000ull * 1000 * 1000) return one_decimal(bytes, 1000 * 1000) + " MB";
  return one_decimal(bytes, 1000ull * 1000 * 1000) + " GB";
}

std::string two_digits(std::uint64_t value) {
  std::string text = std::to_string(value);
  if (text.size() < 2) text.insert(text.begin(), '0');
  return text;
}

std::string elapsed_text(std::chrono::milliseconds elapsed) {
  const auto seconds = static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed.count()) / 1000);
  const std::uint64_t hours = seconds / 3600, minutes = seconds / 60 % 60, rest = seconds % 60;
  if (hours > 0) return std::to_string(hours) + ":" + two_digits(minutes) + ":" + two_digits(rest);
  return std::to_string(minutes) + ":" + two_digits(rest);
}

}  // namespace

std::string download_progress_text(std::uint64_t bytes, std::chrono::milliseconds elapsed) {
  return "Downloading update\xE2\x80\xA6 " + size_text(bytes) + " \xC2\xB7 " + elapsed_text(elapsed);
}

std::string download_failed_text(std::string_view log_path) {
  return "The update download failed. Its log is " + std::string(log_path);
}

DesktopUpdater::DesktopUpdater(App& app, OsServices& os, std::string update_publisher,
                               std::chrono::milliseconds download_wait_bound)
    : app_(app), os_(os), update_publisher_(std::move(update_publisher)), bound_(download_wait_bound) {}

DesktopUpdater::~DesktopUpdater() {
  // The app may be gone: only the processes are touched.
  if (current_ && current_->child) current_->child->terminate();
  for (auto& [serial, download] : ending_) download->child->terminate();
}

void DesktopUpdater::install_desktop_update(std::string_view download_url, const std::string& window_label,
                                            ReplyChannel reply) {
  if (current_) {
    reply.send(CommandReply::failure(std::string(kUpdateInProgress)));
    return;
  }
  auto prepared = prepare_update(download_url, os_);
  if (!prepared) {
    reply.send(CommandReply::failure(std::move(prepared.error().message)));
    return;
  }
  auto child = os_.start_child(kPowerShell, prepared->download_args);
  if (!child) {
    reply.send(CommandReply::failure(std::string(kDownloadStartFailed) + child.error().message));
    return;
  }

  auto download = std::make_unique<Download>();
  download->serial = ++last_serial_;
  download->update = std::move(*prepared);
  download->child = std::move(*child);
  download->reply = std::move(reply);
  download->window_label = window_label;
  download->started = std::chrono::steady_clock::now();
  const std::uint64_t serial = download->serial;
  download->exit_watch = app_.watch_child(download->child->wait_target(), [this, serial](Result<ProcessExit> exit) {
    exited(serial, std::move(exit));
  });
  if (download->exit_watch == 0) {
    // Nothing would ever hear its end: it does not run on unwatched.
    download->child->terminate();
    download->reply.send(CommandReply::failure(std::string(kDownloadStartFailed) + std::string(kNoLoopWatch)));
    return;
  }
  download->progress_timer = app_.add_timer(kProgressInterval, [this] { return show_progress(); });
  download->bound_timer = app_.add_timer(bound_, [this] {
    bound_reached();
    return false;
  });
  current_ = std::move(download);
  show_progress();
}

Window* DesktopUpdater::window_of(const Download& download) const { return app_.get_window(download.window_label); }

bool DesktopUpdater::show_progress() {
  if (!current_) return false;
  // The file's size as the system reports it; a file not readable yet counts
  // as nothing written.
  const auto size = os_.file_size(current_->update.installer_path);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - current_->started);
  std::string text = download_progress_text(size ? *size : 0, elapsed);
  if (text != current_->shown) {
    if (Window* window = window_of(*current_)) window->show_status(Window::StatusKind::Working, text);
    current_->shown = std::move(text);
  }
  return true;
}

std::unique_ptr<DesktopUpdater::Download> DesktopUpdater::take_current() {
  std::unique_ptr<Download> download = std::move(current_);
  // A timer that has already fired (the bound's) is gone from the loop, and
  // unwatching it again could hit a new source of the same number.
  if (download->progress_timer != 0) app_.unwatch(download->progress_timer);
  if (download->bound_timer != 0) app_.unwatch(download->bound_timer);
  download->progress_timer = download->bound_timer = 0;
  return download;
}

void DesktopUpdater::exited(std::uint64_t serial, Result<ProcessExit> exit) {
  if (!current_ || current_->serial != serial) {
    // A download ended at the bound has now gone as well.
    ending_.erase(serial);
    return;
  }
  std::unique_ptr<Download> download = take_current();
  download->exit_watch = 0;
  Window* window = window_of(*download);
  if (!exit) {
    if (window) window->clear_status();
    download->reply.send(CommandReply::failure(std::string(kDownloadStartFailed) + exit.error().message));
    return;
  }
  if (exit->code != 0) {
    if (window) window->show_status(Window::StatusKind::Failed, download_failed_text(download->update.log_text));
  } else if (window) {
    window->clear_status();
  }
  const Result<void> finished = finish_update(download->update, *exit, os_, update_publisher_);
  download->reply.send(finished ? CommandReply::success(nullptr) : CommandReply::failure(finished.error().message));
}

void DesktopUpdater::bound_reached() {
  if (!current_) return;
  current_->bound_timer = 0;  // it ends by returning false
  std::unique_ptr<Download> download = take_current();
  download->child->terminate();
  if (Window* window = window_of(*download)) {
    window->show_status(Window::StatusKind::Failed, download_failed_text(download->update.log_text));
  }
  download->reply.send(CommandReply::failure(std::string(kDownloadTimedOut) + download->update.log_text));
  // Kept until the loop reports the end, since the loop still waits on it.
  const std::uint64_t serial = download->serial;
  ending_[serial] = std::move(download);
}

void DesktopUpdater::abandon() {
  if (current_) {
    current_->child->terminate();
    std::unique_ptr<Download> download = take_current();
    if (download->exit_watch != 0) app_.unwatch(download->exit_watch);
    // Dropped unanswered: the page that asked is going with the window.
    download->reply = ReplyChannel();
  }
  for (auto& [serial, download] : ending_) {
    download->child->terminate();
    if (download->exit_watch != 0) app_.unwatch(download->exit_watch);
  }
  ending_.clear();
}

Result<void> DesktopUpdatePlugin::initialize(App& app) {
  updater_.emplace(app, current_os_services(), std::string(build::kUpdatePublisher), download_wait_bound());
  return {};
}

void DesktopUpdatePlugin::on_exit(App&) {
  if (updater_) updater_->abandon();
}

void DesktopUpdatePlugin::run(const std::string& download_url, const std::string& window_label,
                              ReplyChannel reply) {
  if (!updater_) {
    // Without the shell's loop there is nothing to wait in; an address that
    // would be refused anyway still gets its own answer.
    auto accepted = accepted_download_url(download_url);
    reply.send(CommandReply::failure(accepted ? std::string(kDownloadStartFailed) + std::string(kNoLoopWatch)
                                              : accepted.error().message));
    return;
  }
  updater_->install_desktop_update(download_url, window_label, std::move(reply));
}

}  // namespace quorin
