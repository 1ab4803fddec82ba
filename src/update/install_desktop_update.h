#pragma once
// The update command: download an installer with PowerShell, write the
// hand-off script next to it and start that script hidden. The download is
// waited for as an event of the window shell's loop (update/desktop_updater.h);
// the steps before and after it are here.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/os.h"

namespace quorin {

// How long the download may take before it is given up: generous for an
// installer over a slow line, but finite, so that a download that stalls
// does not hold the update (and its reply) for ever.
inline constexpr std::chrono::milliseconds kDownloadWaitBound = std::chrono::minutes(30);

inline constexpr std::string_view kInvalidDownloadUrl = "invalid download url";
inline constexpr std::string_view kTempDirectoryFailed = "failed to resolve temporary directory: ";
inline constexpr std::string_view kCurrentExecutableFailed = "failed to resolve current executable: ";
inline constexpr std::string_view kDownloadStartFailed = "failed to start update download: ";
inline constexpr std::string_view kDownloadFailed = "desktop update download failed; see ";
inline constexpr std::string_view kDownloadTimedOut = "desktop update download timed out; see ";
inline constexpr std::string_view kWriteScriptFailed = "failed to write updater script: ";
inline constexpr std::string_view kLaunchUpdaterFailed = "failed to launch powershell updater: ";
// A second update while one is downloading.
inline constexpr std::string_view kUpdateInProgress = "a desktop update is already downloading";

inline constexpr std::string_view kPowerShell = "powershell";

// Everything an update works with once its address is accepted and its files
// exist: the three paths, the texts that go into the scripts and the
// download's arguments.
struct PreparedUpdate {
  std::filesystem::path installer_path;
  std::filesystem::path script_path;
  std::filesystem::path log_path;
  std::string log_text;  // the log's path as text, unescaped
  std::string installer_escaped;
  std::string log_escaped;
  std::string app_escaped;
  std::uint32_t pid = 0;
  std::array<std::string, 5> download_args;
};

// The trimmed address when it may be downloaded; "invalid download url" when not.
Result<std::string> accepted_download_url(std::string_view download_url);

// The steps before the download: the address trimmed and checked, the file
// names from the clock, the application's path and id, and the installer and
// the log created new (OsServices::create_file). When any of the stamp's
// three names is taken (an earlier update in the same second), the three
// become "quorin-update-{stamp}-2" and so on, the first with none taken. A
// name taken after that check, by anyone, fails here before anything under
// that name runs ("failed to start update download: ...").
Result<PreparedUpdate> prepare_update(std::string_view download_url, OsServices& os);

// The steps after the download has ended with `download`: its exit judged,
// then the hand-off script written ("failed to write updater script: ..." when
// its name is taken) and started hidden. `update_publisher` is the
// certificate subject the installer must be signed with; empty accepts none.
Result<void> finish_update(const PreparedUpdate& update, const ProcessExit& download, OsServices& os,
                           std::string_view update_publisher);

}  // namespace quorin
