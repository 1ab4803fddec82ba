#include "base/win_cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/update_scripts.h"

namespace quorin {
namespace {

using Args = std::vector<std::string>;

// The C runtime's splitting of a command line, written out from Microsoft's
// description ("Parsing C command-line arguments"): the program name runs to
// the next quote if it starts with one, else to the first blank; after it,
// blanks separate arguments outside quotes, 2n backslashes before a quote
// give n and the quote toggles quoting, 2n+1 give n and a literal quote, other
// backslashes are literal, and "" inside quotes gives a literal quote.
Args split_command_line(std::string_view line) {
  Args args;
  std::size_t i = 0;
  std::string program;
  if (!line.empty() && line[0] == '"') {
    for (i = 1; i < line.size() && line[i] != '"'; ++i) program.push_back(line[i]);
    if (i < line.size()) ++i;
  } else {
    for (; i < line.size() && line[i] != ' ' && line[i] != '\t'; ++i) program.push_back(line[i]);
  }
  args.push_back(program);
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      if (line[i] == '\\') {
        std::size_t run = 0;
        while (i < line.size() && line[i] == '\\') ++run, ++i;
        if (i < line.size() && line[i] == '"') {
          arg.append(run / 2, '\\');
          if (run % 2 == 1) arg.push_back('"'), ++i;
        } else {
          arg.append(run, '\\');
        }
      } else if (line[i] == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg.push_back('"');
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg.push_back(line[i++]);
      }
    }
    args.push_back(arg);
  }
  return args;
}

TEST(WindowsCommandLine, SplitsBackIntoTheSameArguments) {
  const std::string nasty_url = "https://x/a\"b\\\"c\\ d'\xE2\x80\x99$(calc)`;\n\r\t\\";
  const std::vector<Args> cases = {
      {R"(C:\Windows\System32\WindowsPowerShell\v1.0\powershell.exe)", "-NoProfile"},
      {R"(C:\Program Files\p.exe)", "a b", "c\td", ""},
      {"p", "", "", "x"},
      {"p", "\"", "\"\"", "a\"b", "\"quoted\""},
      {"p", R"(a\"b)", R"(a\\"b)", R"(a\\\"b)", R"(\")"},
      {"p", R"(trailing\)", R"(trailing both\\)", R"(with space\)", R"(\)", R"(\\)"},
      {"p", R"(C:\dir with space\)", R"(\\server\share\)", R"(a\b\c)"},
      {"p", "line\nbreak", "vertical\vtab", "  leading and trailing  "},
      {"p", "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
       build_download_script(escape_single_quoted(nasty_url),
                             escape_single_quoted(R"(C:\Users\O'Brien\Temp\quorin-update-1.exe)"),
                             escape_single_quoted(R"(C:\Users\O'Brien\Temp\quorin-update-1.log)"))},
      {"p", "-NoProfile", "-ExecutionPolicy", "Bypass", "-WindowStyle", "Hidden", "-File",
       R"(C:\Users\Ann Lee\AppData\Local\Temp\quorin-update-1.ps1)"},
  };
  for (const Args& args : cases) {
    const auto line = windows_command_line(args);
    ASSERT_TRUE(line.has_value()) << args[1];
    EXPECT_EQ(split_command_line(*line), args) << *line;
  }
}

TEST(WindowsCommandLine, WritesPlainArgumentsBareAndQuotesTheRest) {
  const struct {
    Args args;
    std::string line;
  } cases[] = {
      {{"p", "-NoProfile", R"(a\b)"}, R"("p" -NoProfile a\b)"},
      {{"p", "", "a b"}, R"("p" "" "a b")"},
      {{"p", R"(a"b)", R"(dir with space\)"}, R"("p" "a\"b" "dir with space\\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_command_line(c.args), c.line);
}

TEST(WindowsCommandLine, RefusesWhatNoCommandLineCanCarry) {
  const std::vector<Args> cases = {
      {},
      {"p", std::string("a\0b", 3)},
      {"p\"q", "a"},
      {""},
  };
  for (const Args& args : cases) EXPECT_EQ(windows_command_line(args), std::nullopt);
}

}  // namespace
}  // namespace quorin
