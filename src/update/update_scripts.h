#pragma once
// The two PowerShell scripts of a desktop update: the download command line
// and the hand-off script that outlives the application. Pure text builders;
// running and writing them is the update command's job.
#include <cstdint>
#include <string>
#include <string_view>

namespace quorin {

// `text` with each of PowerShell's single quotation marks (U+0027, U+2018,
// U+2019, U+201A, U+201B) doubled, so that between single quotes it stands for
// itself and nothing in it can end the literal.
std::string escape_single_quoted(std::string_view text);

// The one-line download script. The arguments are already escaped.
std::string build_download_script(std::string_view url, std::string_view installer,
                                  std::string_view log_path);

// The hand-off script, LF line ends. The text arguments are already escaped.
std::string build_handoff_script(std::uint32_t pid_to_wait, std::string_view installer,
                                 std::string_view app_path, std::string_view log_path,
                                 std::string_view publisher);

}  // namespace quorin
