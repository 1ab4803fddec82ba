#pragma once
// The update command: download an installer with PowerShell, write the
// hand-off script next to it and start that script hidden.
#include <chrono>
#include <string_view>

#include "base/error.h"
#include "base/os.h"

namespace quorin {

// How long the download may take before it is given up: generous for an
// installer over a slow line, but finite, because the window stands still
// while the download runs.
inline constexpr std::chrono::milliseconds kDownloadWaitBound = std::chrono::minutes(30);

inline constexpr std::string_view kInvalidDownloadUrl = "invalid download url";
inline constexpr std::string_view kTempDirectoryFailed = "failed to resolve temporary directory: ";
inline constexpr std::string_view kCurrentExecutableFailed = "failed to resolve current executable: ";
inline constexpr std::string_view kDownloadStartFailed = "failed to start update download: ";
inline constexpr std::string_view kDownloadFailed = "desktop update download failed; see ";
inline constexpr std::string_view kDownloadTimedOut = "desktop update download timed out; see ";
inline constexpr std::string_view kWriteScriptFailed = "failed to write updater script: ";
inline constexpr std::string_view kLaunchUpdaterFailed = "failed to launch powershell updater: ";

// Runs the update for the page's `downloadUrl`. On failure the error's
// message is the text the page receives. The three files are created new
// (OsServices::create_file): a name already taken, by an earlier update in
// the same second or by anyone else, fails the command before anything under
// that name runs ("failed to start update download: ..." for the installer
// and the log, "failed to write updater script: ..." for the script). `update_publisher` is the
// certificate subject the installer must be signed with; empty accepts none.
Result<void> install_desktop_update(std::string_view download_url, OsServices& os,
                                    std::string_view update_publisher,
                                    std::chrono::milliseconds download_wait_bound = kDownloadWaitBound);

// The same with this platform's services and the build's publisher.
Result<void> install_desktop_update(std::string_view download_url);

}  // namespace quorin
