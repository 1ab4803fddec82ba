#include "base/win_cmdline.h"

#include <string_view>

namespace quorin {
namespace {

bool needs_quotes(std::string_view arg) {
  // Space and tab separate arguments; a line break or vertical tab is quoted
  // as well so that no reader that also splits on them sees two arguments.
  return arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

// Backslashes are literal unless a run of them ends at a double quote: then
// 2n backslashes give n and the quote delimits, 2n+1 give n and a literal
// quote. So a run is doubled before a quote and before the closing quote.
void append_argument(std::string& line, std::string_view arg) {
  if (!needs_quotes(arg)) {
    line.append(arg);
    return;
  }
  line.push_back('"');
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      line.append(backslashes * 2 + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    backslashes = 0;
    line.push_back(c);
  }
  line.append(backslashes * 2, '\\');
  line.push_back('"');
}

}  // namespace

std::optional<std::string> windows_command_line(std::span<const std::string> args) {
  if (args.empty()) return std::nullopt;
  for (const std::string& arg : args) {
    if (arg.find('\0') != std::string::npos) return std::nullopt;
  }
  const std::string& program = args.front();
  if (program.empty() || program.find('"') != std::string::npos) return std::nullopt;

  // The program name ends at the next quote when it starts with one, with no
  // escapes; quoting it always keeps a path with spaces whole.
  std::string line = "\"" + program + "\"";
  for (const std::string& arg : args.subspan(1)) {
    line.push_back(' ');
    append_argument(line, arg);
  }
  return line;
}

}  // namespace quorin
