#include "update/install_desktop_update.h"

#include <array>
#include <string>

#include "update/update_scripts.h"

namespace quorin {
namespace {

constexpr std::string_view kFilePrefix = "quorin-update-";

// Windows PowerShell 5.1 reads a script file without a byte-order mark in the
// system's ANSI code page, not as UTF-8. A non-ASCII character in a path
// would then turn into other characters, and a UTF-8 byte such as 0x91 or
// 0x92 (in "Ñ" or "Ò") would read as a typographic quotation mark that ends a
// single-quoted literal early. The mark makes it read the file as UTF-8.
// https://learn.microsoft.com/en-us/powershell/scripting/dev-cross-plat/vscode/understanding-file-encoding
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// Length of the Unicode White_Space character that `text` starts with
// (PropList.txt), or 0.
std::size_t leading_white_space(std::string_view text) {
  static constexpr std::array<std::string_view, 25> kWhiteSpace = {
      "\t", "\n", "\v", "\f", "\r", " ",
      "\xC2\x85",                                   // U+0085
      "\xC2\xA0",                                   // U+00A0
      "\xE1\x9A\x80",                               // U+1680
      "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
      "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
      "\xE2\x80\x8A",                               // U+2000..U+200A
      "\xE2\x80\xA8", "\xE2\x80\xA9",               // U+2028, U+2029
      "\xE2\x80\xAF",                               // U+202F
      "\xE2\x81\x9F",                               // U+205F
      "\xE3\x80\x80",                               // U+3000
  };
  for (std::string_view space : kWhiteSpace) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

std::size_t trailing_white_space(std::string_view text) {
  // Every White_Space character is at most three bytes long.
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    const std::string_view tail = text.substr(text.size() - length);
    if (leading_white_space(tail) == length) return length;
  }
  return 0;
}

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t n = leading_white_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_white_space(text)) text.remove_suffix(n);
  return text;
}

bool ends_with_msi(std::string_view url) {
  if (url.size() < 4) return false;
  std::string tail(url.substr(url.size() - 4));
  for (char& c : tail) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return tail == ".msi";
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point time) {
  const auto since_epoch = time.time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

std::unexpected<Error> fail_with(std::string_view prefix, const Error& error) {
  return fail(std::string(prefix) + error.message);
}

// How many names an update tries before it gives up on a temporary folder
// that is full of earlier updates' files.
constexpr int kNameAttempts = 100;

// The temporary directory is read anew for each file, as the system may
// report it differently between reads.
Result<std::filesystem::path> temp_file(OsServices& os, const std::string& name) {
  auto directory = os.temp_directory();
  if (!directory) return fail_with(kTempDirectoryFailed, directory.error());
  return *directory / name;
}

bool any_name_taken(OsServices& os, const PreparedUpdate& update) {
  return os.name_taken(update.installer_path) || os.name_taken(update.script_path) ||
         os.name_taken(update.log_path);
}

}  // namespace

Result<std::string> accepted_download_url(std::string_view download_url) {
  const std::string_view url = trim_white_space(download_url);
  if (!url.starts_with("https://") && !url.starts_with("http://")) {
    return fail(std::string(kInvalidDownloadUrl));
  }
  return std::string(url);
}

Result<PreparedUpdate> prepare_update(std::string_view download_url, OsServices& os) {
  auto accepted = accepted_download_url(download_url);
  if (!accepted) return std::unexpected(accepted.error());
  const std::string& url = *accepted;
  const std::string_view kind = ends_with_msi(url) ? "msi" : "exe";
  const std::string stem = std::string(kFilePrefix) + std::to_string(unix_seconds(os.system_time()));

  PreparedUpdate update;
  auto installer_path = temp_file(os, stem + "." + std::string(kind));
  if (!installer_path) return std::unexpected(installer_path.error());
  auto script_path = temp_file(os, stem + ".ps1");
  if (!script_path) return std::unexpected(script_path.error());
  auto log_path = temp_file(os, stem + ".log");
  if (!log_path) return std::unexpected(log_path.error());
  update.installer_path = std::move(*installer_path);
  update.script_path = std::move(*script_path);
  update.log_path = std::move(*log_path);

  // A failed update leaves its installer and log behind for the user to
  // read, so a retry within the same second finds the stamp's names taken.
  // The three files then move together to the first free "-2", "-3", ...
  // form; the directory is the one read above.
  for (int attempt = 2; attempt <= kNameAttempts && any_name_taken(os, update); ++attempt) {
    const std::string suffix = "-" + std::to_string(attempt);
    for (std::filesystem::path* path : {&update.installer_path, &update.script_path, &update.log_path}) {
      path->replace_filename(stem + suffix + path->extension().string());
    }
  }

  update.log_text = path_text(update.log_path);
  update.installer_escaped = escape_single_quoted(path_text(update.installer_path));
  update.log_escaped = escape_single_quoted(update.log_text);
  const std::string url_escaped = escape_single_quoted(url);

  auto app_path = os.current_executable();
  if (!app_path) return fail_with(kCurrentExecutableFailed, app_path.error());
  update.app_escaped = escape_single_quoted(path_text(*app_path));

  update.pid = os.process_id();

  // The installer and the log are created here, empty and new, before
  // anything runs: PowerShell then writes into files that are this user's,
  // never into whatever someone else may have left under those names.
  for (const std::filesystem::path* path : {&update.installer_path, &update.log_path}) {
    if (auto created = os.create_file(*path, {}); !created) return fail_with(kDownloadStartFailed, created.error());
  }

  update.download_args = {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                          build_download_script(url_escaped, update.installer_escaped, update.log_escaped)};
  return update;
}

Result<void> finish_update(const PreparedUpdate& update, const ProcessExit& download, OsServices& os,
                           std::string_view update_publisher) {
  if (download.code != 0) return fail(std::string(kDownloadFailed) + update.log_text);

  const std::string script = build_handoff_script(update.pid, update.installer_escaped, update.app_escaped,
                                                  update.log_escaped, escape_single_quoted(update_publisher));
  if (auto written = os.create_file(update.script_path, std::string(kUtf8ByteOrderMark) + script); !written) {
    return fail_with(kWriteScriptFailed, written.error());
  }

  const std::array<std::string, 7> handoff_args = {
      "-NoProfile", "-ExecutionPolicy", "Bypass", "-WindowStyle", "Hidden", "-File",
      path_text(update.script_path)};
  if (auto started = os.start_detached(kPowerShell, handoff_args); !started) {
    return fail_with(kLaunchUpdaterFailed, started.error());
  }
  return {};
}

}  // namespace quorin
