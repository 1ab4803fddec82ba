/*
 * Exercises the desktop update from the text of its two PowerShell scripts to the reply the caller
 * gets, without starting a process or touching a real file. Script tests compare the built text
 * exactly, then run it through a small tokenizer to show that values stay inside their quotes.
 * Command tests join a DesktopUpdater to a FakeOs, which records requests and returns preset
 * results, and a FakeLoop, which holds callbacks until the test fires them. A call creates the
 * installer and log files and starts the download; the child's exit then leads to the handoff
 * script, its detached start and the reply. The fakes are declared ahead of the updater, so they
 * outlive it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/os.h"
#include "update/desktop_updater.h"
#include "update/install_desktop_update.h"
#include "update/update_scripts.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// Escaping and the two scripts

TEST(EscapeSingleQuoted, DoublesEachSingleQuotationMarkAndNothingElse) {
  // Both fields are std::string so the NUL case can carry its length: five bytes go in and six
  // come out. A plain character pointer would end at the NUL and hide the quote behind it.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"plain https://a/b?c=d#e", "plain https://a/b?c=d#e"},
      {"O'Brien", "O''Brien"},
      {"''", "''''"},
      {"\xE2\x80\x98" "a" "\xE2\x80\x99", "\xE2\x80\x98\xE2\x80\x98" "a" "\xE2\x80\x99\xE2\x80\x99"},
      {"\xE2\x80\x9A\xE2\x80\x9B", "\xE2\x80\x9A\xE2\x80\x9A\xE2\x80\x9B\xE2\x80\x9B"},
      // Double quotation marks, typographic ones included, are not special
      // between single quotes.
      {"\"\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\x9E", "\"\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\x9E"},
      {"line\nbreak\r\n$(x)`;", "line\nbreak\r\n$(x)`;"},
      {std::string("nul\0'", 5), std::string("nul\0''", 6)},
      // A lone lead byte before a quote is not mistaken for part of one.
      {"\xE2'", "\xE2''"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_single_quoted(c.in), c.out) << c.in;
}

// One set of values for both scripts: an apostrophe in a directory name,
// typographic quotes in the address and the application's directory, and no
// publisher.
struct ScriptValues {
  // Goes into the handoff script as a bare number, so it is the one value here that is not passed
  // through escape_single_quoted.
  std::uint32_t pid = 4242;
  std::string url = "https://downloads.example/Quorin\xE2\x80\x99s setup.exe";
  std::string installer = R"(C:\Users\O'Brien\AppData\Local\Temp\quorin-update-1700000000.exe)";
  std::string app_path = "C:\\Program Files\\QUORIN \xE2\x80\x98" "Desktop\xE2\x80\x99\\quorin-desktop.exe";
  std::string log_path = R"(C:\Users\O'Brien\AppData\Local\Temp\quorin-update-1700000000.log)";
  // An empty publisher still yields a literal, ''. When the script runs, its own length test then
  // refuses the installer, starts the application again and exits with 1.
  std::string publisher;
};

// The builder inserts its arguments as given, so the caller has to escape them first: O'Brien goes
// in as O''Brien and appears so in the text. Comparing the whole string also pins the order of the
// statements, with $logPath set before the log function is first called.
TEST(UpdateScripts, DownloadScriptIsTheTemplateFilledIn) {
  const ScriptValues v;
  // The addresses and paths occur once each, as single-quoted assignments. The later messages name
  // $url and $installer inside double quotes, where PowerShell expands the variable without
  // parsing its value again.
  EXPECT_EQ(build_download_script(escape_single_quoted(v.url), escape_single_quoted(v.installer),
                                  escape_single_quoted(v.log_path)),
            "$ErrorActionPreference = 'Stop'; $ProgressPreference = 'SilentlyContinue'; "
            "$url = 'https://downloads.example/Quorin\xE2\x80\x99\xE2\x80\x99s setup.exe'; "
            R"($installer = 'C:\Users\O''Brien\AppData\Local\Temp\quorin-update-1700000000.exe'; )"
            R"($logPath = 'C:\Users\O''Brien\AppData\Local\Temp\quorin-update-1700000000.log'; )"
            R"(function Write-UpdateLog([string]$message) { Add-Content -Path $logPath -Value "$(Get-Date -Format o) $message" }; )"
            R"(Write-UpdateLog "downloading $url"; Invoke-WebRequest -Uri $url -OutFile $installer; )"
            R"(Write-UpdateLog "downloaded installer $installer")");
}

// Pins the order the handoff depends on: wait up to 60 seconds for the application to end, check
// the signature, run the installer, pause, relaunch. A rejected signature relaunches the
// application without running anything. Both the msi and the exe branch are in the text although
// this installer is an .exe, because the script looks at the extension when it runs.
TEST(UpdateScripts, HandoffScriptIsTheCourseFilledIn) {
  const ScriptValues v;
  EXPECT_EQ(build_handoff_script(v.pid, escape_single_quoted(v.installer), escape_single_quoted(v.app_path),
                                 escape_single_quoted(v.log_path), escape_single_quoted(v.publisher)),
            "$ErrorActionPreference = 'Stop'\n"
            "$ProgressPreference = 'SilentlyContinue'\n"
            "$pidToWait = 4242\n"
            R"($installer = 'C:\Users\O''Brien\AppData\Local\Temp\quorin-update-1700000000.exe')" "\n"
            "$appPath = 'C:\\Program Files\\QUORIN \xE2\x80\x98\xE2\x80\x98" "Desktop\xE2\x80\x99\xE2\x80\x99\\quorin-desktop.exe'\n"
            R"($logPath = 'C:\Users\O''Brien\AppData\Local\Temp\quorin-update-1700000000.log')" "\n"
            "$publisher = ''\n"
            R"(function Write-UpdateLog([string]$message) { Add-Content -Path $logPath -Value "$(Get-Date -Format o) $message" })" "\n"
            "try {\n"
            "    Write-UpdateLog 'installer handoff started'\n"
            "    if (Get-Process -Id $pidToWait -ErrorAction SilentlyContinue) {\n"
            "        Write-UpdateLog \"waiting for app process $pidToWait\"\n"
            "        Wait-Process -Id $pidToWait -Timeout 60 -ErrorAction SilentlyContinue\n"
            "    }\n"
            "    $signature = Get-AuthenticodeSignature -LiteralPath $installer\n"
            "    $signer = $signature.SignerCertificate\n"
            "    if (($publisher.Length -eq 0) -or ($signature.Status -ne 'Valid') -or ($null -eq $signer) -or ($signer.Subject -ne $publisher)) {\n"
            "        Write-UpdateLog \"installer signature rejected, status $($signature.Status)\"\n"
            "        Start-Process -FilePath $appPath\n"
            "        exit 1\n"
            "    }\n"
            "    if ($installer.ToLower().EndsWith('.msi')) {\n"
            "        Write-UpdateLog 'running msi installer silently'\n"
            "        $msiexec = Join-Path ([Environment]::SystemDirectory) 'msiexec.exe'\n"
            "        $process = Start-Process -FilePath $msiexec -ArgumentList @('/i', ('\"' + $installer + '\"'), '/qn', '/norestart') -Wait -PassThru\n"
            "    } else {\n"
            "        Write-UpdateLog 'running exe installer silently'\n"
            "        $process = Start-Process -FilePath $installer -ArgumentList '/S' -Wait -PassThru\n"
            "    }\n"
            "    Write-UpdateLog \"installer exit code $($process.ExitCode)\"\n"
            "    Start-Sleep -Seconds 1\n"
            "    Write-UpdateLog \"relaunching $appPath\"\n"
            "    Start-Process -FilePath $appPath\n"
            "    Write-UpdateLog 'updater completed'\n"
            "    exit 0\n"
            "} catch {\n"
            "    Write-UpdateLog \"updater failed: $($_.Exception.Message)\"\n"
            "    exit 1\n"
            "}\n");
}

// The needles include the newline on either side, so a match proves that the assignment is the
// whole line. 4294967295 is the largest 32-bit unsigned value and would come out as -1 if it were
// formatted as signed.
TEST(UpdateScripts, ProcessIdStandsBareAndPublisherQuoted) {
  // The publisher is already escaped here, so O''Neil must come through with exactly two quotes;
  // escaping inside the builder would make four.
  const std::string script = build_handoff_script(4294967295u, "i", "a", "l", "CN=O''Neil, O=QUORIN");
  EXPECT_NE(script.find("\n$pidToWait = 4294967295\n"), std::string::npos);
  EXPECT_NE(script.find("\n$publisher = 'CN=O''Neil, O=QUORIN'\n"), std::string::npos);
  // Zero and empty values take no special path: the line is still written in full.
  EXPECT_NE(build_handoff_script(0, "", "", "", "").find("\n$pidToWait = 0\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// A PowerShell tokenizer for what the scripts use, to show that no value can
// leave its single-quoted literal. It follows the language's rules for
// single-quoted strings (any of ' ‘ ’ ‚ ‛ opens and closes one; one of them
// followed by another stands for the second), double-quoted strings (" “ ” „,
// backtick escapes, doubled quotes, $( ) subexpressions), backtick escapes and
// comments.
// https://learn.microsoft.com/en-us/powershell/module/microsoft.powershell.core/about/about_quoting_rules

std::u32string decode_utf8(std::string_view s) {
  // Expects well-formed UTF-8, because the lead byte alone decides how many bytes are read. The
  // loop has no step of its own; i moves by the length of each character.
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // The mask drops the length bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For E2 80 99 it leaves 2, and the two following bytes add six bits each: 2, then
    // 0x80, then 0x2019.
    char32_t c = length == 1 ? b : b & (0x3F >> (length - 1));
    for (int k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += static_cast<std::size_t>(length);
  }
  return out;
}

// The inverse of decode_utf8, so that literals read as code points can be compared with the byte
// strings the test put in.
std::string encode_utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      // Three bytes carry 4, 6 and 6 bits. U+2019 gives 0xE0 | 2, 0x80 | 0 and 0x80 | 0x19, which
      // is E2 80 99 again.
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// What a script looks like once its values are taken out. Two scripts built from the same template
// with different values must agree in the skeleton; if a value left its literal, its remainder
// would show up there as code.
struct Lexed {
  // Becomes false when the text ends inside a quoted string or a $( ) subexpression, the sign of
  // an unbalanced quote or parenthesis.
  bool complete = true;
  std::vector<std::string> literals;  // values of the single-quoted literals
  std::u32string skeleton;            // the script with each literal's value left out
};

// One cursor, i_, moves through the text while code(), single_quoted() and double_quoted() hand
// over to each other. code() and double_quoted() can recurse, since a double-quoted string may
// hold $( ) and that may hold strings again. Each is entered with i_ at the start of its part and
// leaves it just past the end.
class PowerShellLexer {
 public:
  static Lexed lex(std::string_view script) {
    PowerShellLexer lexer(decode_utf8(script));
    lexer.code(false);
    // The move is needed because out_ is a member of a local object; returning it plainly would
    // copy the vector and the string.
    return std::move(lexer.out_);
  }

 private:
  explicit PowerShellLexer(std::u32string text) : s_(std::move(text)) {}

  // The range U+2018 to U+201B covers the four typographic single quotes, so they open and close a
  // literal just as the ASCII one does.
  static bool single_quote(char32_t c) { return c == U'\'' || (c >= 0x2018 && c <= 0x201B); }
  static bool double_quote(char32_t c) { return c == U'"' || (c >= 0x201C && c <= 0x201E); }
  // Gives 0 past the end, which equals none of the characters it is compared with, so callers need
  // no bounds check of their own.
  char32_t peek(std::size_t ahead = 1) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : 0; }
  // append() cuts n at the end of the text, so keep(2) on a final lone backtick copies one
  // character. i_ may then stand past the end, which is why the loops test it with < and not with
  // !=.
  void keep(std::size_t n = 1) {
    out_.skeleton.append(s_, i_, n);
    i_ += n;
  }

  // Reads script text outside strings. With subexpression set, the opening $( has already been
  // consumed and the matching parenthesis ends the call; otherwise it runs to the end of the text.
  void code(bool subexpression) {
    int depth = 0;
    while (i_ < s_.size()) {
      const char32_t c = s_[i_];
      if (single_quote(c)) {
        single_quoted();
      } else if (double_quote(c)) {
        double_quoted();
      } else if (c == U'`') {
        // Takes the escaped character along with the backtick, so that an escaped quote does not
        // open a string.
        keep(2);
      } else if (c == U'#') {
        while (i_ < s_.size() && s_[i_] != U'\n') keep();
      } else if (c == U'<' && peek() == U'#') {
        while (i_ < s_.size() && !(s_[i_] == U'#' && peek() == U'>')) keep();
        // The loop above stops in front of the closing pair, and this passes both characters. In
        // an unclosed comment it copies nothing and only moves the cursor beyond the end.
        keep(2);
      } else if (c == U')' && subexpression && depth == 0) {
        keep();
        return;
      } else {
        // Counts parentheses opened within the subexpression, so that in $(a (b)) the first
        // closing one brings depth from 1 to 0 and only the second ends the call.
        depth += c == U'(' ? 1 : c == U')' ? -1 : 0;
        keep();
      }
    }
    // Running out of text is the normal end at the top level, but inside $( ) it means that the
    // closing parenthesis never came.
    if (subexpression) out_.complete = false;
  }

  // Writes the same marker whichever quote opened the literal and whatever it holds. The skeleton
  // therefore ignores the value but still changes if a literal is added, lost or moved.
  void single_quoted() {
    out_.skeleton += U"'\uE000'";
    ++i_;
    std::u32string value;
    while (i_ < s_.size()) {
      const char32_t c = s_[i_++];
      if (!single_quote(c)) {
        value.push_back(c);
      } else if (i_ < s_.size() && single_quote(s_[i_])) {
        // Of two adjacent quotes the second is the one kept, so O''Brien reads as O'Brien, and a
        // mixed pair yields its second character.
        value.push_back(s_[i_++]);
      } else {
        out_.literals.push_back(encode_utf8(value));
        return;
      }
    }
    out_.complete = false;
  }

  // Double-quoted text stays in the skeleton in full, because in these scripts it belongs to the
  // template. A value that turned up there would make the skeletons differ.
  void double_quoted() {
    keep();
    while (i_ < s_.size()) {
      const char32_t c = s_[i_];
      if (c == U'`') {
        keep(2);
      } else if (double_quote(c)) {
        // A quote followed by another stands for a quote and the string goes on; only one that
        // stands alone closes it.
        if (!double_quote(peek())) {
          keep();
          return;
        }
        keep(2);
      } else if (c == U'$' && peek() == U'(') {
        keep(2);
        // Hands over to code() with the cursor just after $(. When it returns, the cursor is past
        // the matching parenthesis and the string continues from there.
        code(true);
      } else {
        keep();
      }
    }
    out_.complete = false;
  }

  std::u32string s_;
  std::size_t i_ = 0;
  Lexed out_;
};

// Text that means something to PowerShell or to a template: closing quotes in odd and even runs,
// subexpressions, comment starts, here-string marks, line breaks. The value with names in braces
// would change if already inserted text were searched for placeholders again. The last one needs
// its explicit length of 25 to reach beyond the NUL.
const std::vector<std::string>& hostile_values() {
  static const std::vector<std::string> values = {
      "'; Start-Process calc; '",
      "\xE2\x80\x99; Start-Process calc; \xE2\x80\x98",
      "\xE2\x80\x9A\xE2\x80\x9B'\xE2\x80\x99\xE2\x80\x98",
      "'",
      "''",
      "'''",
      "x'",
      "$(Start-Process calc)",
      "`$(Start-Process calc)`",
      "\"; Start-Process calc; \"",
      "\xE2\x80\x9C; Start-Process calc; \xE2\x80\x9D",
      "a\nStart-Process calc\n'",
      "a\r\n# '\n",
      "'@\n'@",
      "<# '",
      "\\'",
      "C:\\trailing\\",
      "{logPath}{installer}",
      std::string("nul\0'; Start-Process calc", 25),
  };
  return values;
}

// Harmless values give the reference skeleton first. The literals come in script order: two that
// belong to the template, then address, installer and log.
TEST(UpdateScripts, DownloadValuesStayInsideTheirLiterals) {
  const Lexed plain = PowerShellLexer::lex(build_download_script("u", "i", "l"));
  ASSERT_TRUE(plain.complete);
  ASSERT_EQ(plain.literals, (std::vector<std::string>{"Stop", "SilentlyContinue", "u", "i", "l"}));
  for (const std::string& value : hostile_values()) {
    // Each value gets its own prefix, so that two of them landing in each other's place would fail
    // the comparison too.
    const std::string url = "https://x/" + value, installer = "I" + value, log = "L" + value;
    const Lexed lexed = PowerShellLexer::lex(build_download_script(
        escape_single_quoted(url), escape_single_quoted(installer), escape_single_quoted(log)));
    EXPECT_TRUE(lexed.complete) << value;
    EXPECT_EQ(lexed.literals, (std::vector<std::string>{"Stop", "SilentlyContinue", url, installer, log}))
        << value;
    // Equal literals alone would not rule out extra code between them; the equal skeleton does.
    EXPECT_EQ(lexed.skeleton, plain.skeleton) << value;
  }
}

TEST(UpdateScripts, HandoffValuesStayInsideTheirLiterals) {
  const Lexed plain = PowerShellLexer::lex(build_handoff_script(7, "i", "a", "l", "p"));
  ASSERT_TRUE(plain.complete);
  // Guards the indexing below. Literals 0 and 1 are the template's settings, 2 to 5 are installer,
  // application path, log and publisher, and the template's log messages follow. The process id is
  // not quoted and so takes no index.
  ASSERT_GT(plain.literals.size(), 6u);
  for (const std::string& value : hostile_values()) {
    // Starts from the reference list and replaces only the four values, so the template's later
    // literals are checked as well.
    std::vector<std::string> expected = plain.literals;
    expected[2] = "I" + value;
    expected[3] = "A" + value;
    expected[4] = "L" + value;
    expected[5] = "P" + value;
    const Lexed lexed = PowerShellLexer::lex(build_handoff_script(
        7, escape_single_quoted(expected[2]), escape_single_quoted(expected[3]),
        escape_single_quoted(expected[4]), escape_single_quoted(expected[5])));
    EXPECT_TRUE(lexed.complete) << value;
    EXPECT_EQ(lexed.literals, expected) << value;
    EXPECT_EQ(lexed.skeleton, plain.skeleton) << value;
  }
}

// ---------------------------------------------------------------------------
// The command, with the operating system faked

struct Run {
  // Owned copies, because start_child and start_detached receive only views of the caller's
  // strings.
  std::string program;
  std::vector<std::string> args;
};

// A path from UTF-8 text on every platform (a narrow string is read in the
// ANSI code page on Windows).
fs::path utf8_path(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

// Stands for the running download. The updater owns it and may destroy it before the test looks,
// so the count of terminate() calls lives in a shared integer that FakeOs also holds.
struct FakeChild final : public ChildProcess {
  explicit FakeChild(std::shared_ptr<int> terminated) : terminated_(std::move(terminated)) {}
  // An arbitrary handle that FakeLoop::watch_child checks, which proves that the updater watches
  // the child it was given.
  std::intptr_t wait_target() const override { return 77; }
  void terminate() override { ++*terminated_; }
  std::shared_ptr<int> terminated_;
};

// A test sets the result members before or between calls and afterwards reads the recorded ones.
// Requests are recorded before the outcome is decided, so a failed attempt counts too.
class FakeOs final : public OsServices {
 public:
  // Whole seconds of this value become the stamp in the file names, hence quorin-update-1700000000
  // in the expectations.
  std::chrono::system_clock::time_point now{std::chrono::seconds(1700000000)};
  // Ends with a separator, as Windows reports it, so joining adds none.
  Result<fs::path> temp = utf8_path("/tmp/O'Brien dir/");
  Result<fs::path> executable = utf8_path("/opt/QUORIN \xE2\x80\x98" "Desktop\xE2\x80\x99/quorin-desktop");
  Result<void> start_result;
  // Creating a file whose name ends in this fails with `create_failure`.
  std::string refused_ending;
  Error create_failure{"File exists (os error 17)"};
  Result<void> detached_result;
  // Until a test sets a size, reading it fails as for a missing file; the notice then shows 0
  // bytes.
  Result<std::uint64_t> installer_size = fail("No such file or directory (os error 2)");
  // Names already in the temporary folder: creating one fails as it would.
  std::set<fs::path> taken;

  int temp_reads = 0;
  int executable_reads = 0;
  std::vector<Run> runs;
  std::vector<std::pair<fs::path, std::string>> writes;
  std::vector<Run> detached;
  std::vector<fs::path> sized;
  std::shared_ptr<int> terminated = std::make_shared<int>(0);

  std::chrono::system_clock::time_point system_time() override { return now; }
  Result<fs::path> temp_directory() override {
    ++temp_reads;
    return temp;
  }
  Result<fs::path> current_executable() override {
    ++executable_reads;
    return executable;
  }
  std::uint32_t process_id() override { return 4242; }
  Result<void> create_file(const fs::path& path, std::string_view bytes) override {
    writes.emplace_back(path, std::string(bytes));
    // The test for an empty ending matters: every string ends with the empty string, so without it
    // each creation would be refused.
    if (!refused_ending.empty() && path_text(path).ends_with(refused_ending)) return std::unexpected(create_failure);
    // A successful creation does not add the path to `taken`. A second update on the same fake
    // sees only the names a test put there.
    if (taken.contains(path)) return fail("File exists (os error 17)");
    return {};
  }
  // Looks at `taken` alone and not at refused_ending. A refused ending therefore acts like a name
  // that looks free when asked about and still cannot be created.
  bool name_taken(const fs::path& path) override { return taken.contains(path); }
  Result<std::uint64_t> file_size(const fs::path& path) override {
    sized.push_back(path);
    return installer_size;
  }
  Result<std::unique_ptr<ChildProcess>> start_child(std::string_view program,
                                                    std::span<const std::string> args) override {
    runs.push_back({std::string(program), {args.begin(), args.end()}});
    if (!start_result) return std::unexpected(start_result.error());
    return std::make_unique<FakeChild>(terminated);
  }
  Result<void> start_detached(std::string_view program, std::span<const std::string> args) override {
    detached.push_back({std::string(program), {args.begin(), args.end()}});
    return detached_result;
  }
};

// Keeps a history of the notices only; the other window calls succeed and leave no trace.
class StatusWindow final : public Window {
 public:
  struct Status {
    bool failed;
    std::string text;
    // Needed to compare whole entries, including optional ones, in a single expectation.
    bool operator==(const Status&) const = default;
  };
  std::vector<std::optional<Status>> statuses;  // nullopt: cleared

  const std::string& label() const override { return label_; }
  Result<void> minimize() override { return {}; }
  Result<void> maximize() override { return {}; }
  Result<void> unmaximize() override { return {}; }
  Result<bool> is_maximized() override { return false; }
  Result<void> unminimize() override { return {}; }
  Result<void> show() override { return {}; }
  Result<void> set_focus() override { return {}; }
  Result<void> request_close() override { return {}; }
  Result<void> set_icon(const IconImage&) override { return {}; }
  Result<void> navigate(const std::string&) override { return {}; }
  void show_status(StatusKind kind, const std::string& text) override {
    statuses.push_back(Status{kind == StatusKind::Failed, text});
  }
  void clear_status() override { statuses.push_back(std::nullopt); }

 private:
  std::string label_ = "main";
};

// The loop as the updater sees it, turned by the test: a child's end and the
// timers happen when the test says so.
class FakeLoop final : public App {
 public:
  StatusWindow window;
  std::map<WatchId, std::function<void(Result<ProcessExit>)>> children;
  std::map<WatchId, std::pair<std::chrono::milliseconds, std::function<bool()>>> timers;
  std::vector<WatchId> unwatched;

  Window* get_window(std::string_view label) override { return label == "main" ? &window : nullptr; }
  const AppContext& context() const override { return context_; }
  WatchId watch_readable(quorin::Waitable, std::function<bool()>) override { return 0; }
  // Children and timers draw their ids from the same counter, so an id is in at most one of the
  // maps and erasing it from both is harmless.
  void unwatch(WatchId id) override {
    unwatched.push_back(id);
    children.erase(id);
    timers.erase(id);
  }
  [[noreturn]] void exit_process(int) override { std::abort(); }
  WatchId watch_child(std::intptr_t target, std::function<void(Result<ProcessExit>)> on_exit) override {
    EXPECT_EQ(target, 77);
    // Ids start at 1, so a watched child or a timer never gets 0.
    children[++last_] = std::move(on_exit);
    return last_;
  }
  WatchId add_timer(std::chrono::milliseconds interval, std::function<bool()> on_tick) override {
    timers[++last_] = {interval, std::move(on_tick)};
    return last_;
  }

  // The one child ends with `exit`.
  void child_exits(Result<ProcessExit> exit) {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(children.size(), 1u);
    // The callback is taken out and its entry erased before it runs, because it may call back into
    // the loop and change this map. It also makes an exit something that is reported once.
    auto callback = std::move(children.begin()->second);
    children.erase(children.begin());
    callback(std::move(exit));
  }
  // Fires the timer set for `interval`.
  void fire(std::chrono::milliseconds interval) {
    for (auto it = timers.begin(); it != timers.end(); ++it) {
      if (it->second.first != interval) continue;
      const WatchId id = it->first;
      // A copy, because the callback may unwatch its own timer, which would destroy the function
      // while it runs. The id is copied for the same reason: the iterator may be gone afterwards.
      auto callback = it->second.second;
      // False from a tick ends the timer, true keeps it. Erasing an id that the callback has
      // already removed does nothing.
      if (!callback()) timers.erase(id);
      return;
    }
    ADD_FAILURE() << "no timer of " << interval.count() << " ms";
  }

 private:
  AppContext context_;
  WatchId last_ = 0;
};

// One call's reply, if it has come.
struct Replies {
  std::vector<CommandReply> received;
  ReplyChannel channel() {
    // The callback holds this object's address, so a Replies must stay where it is until its reply
    // has come.
    return ReplyChannel("install_desktop_update", 1, 2, [this](CommandReply reply) { received.push_back(reply); });
  }
  // Returns a fixed text when the reply is absent or is a success, so a comparison with the
  // expected message fails readably and reads nothing out of range.
  std::string failure(std::size_t i = 0) const {
    if (received.size() <= i || received[i].kind != CommandReply::Kind::Failure) return "(no failure)";
    return received[i].value.get<std::string>();
  }
  bool succeeded(std::size_t i = 0) const {
    // Success also requires a null value: the command reports no data.
    return received.size() > i && received[i].kind == CommandReply::Kind::Success && received[i].value.is_null();
  }
};

// How the download ends in a run of the command.
enum class DownloadEnd { Exit, Bound };

// The command from the call to its reply: the download, if it starts, ends as
// `end` says.
Replies run_update(std::string_view url, FakeOs& os, std::string_view publisher,
                   Result<ProcessExit> exit = ProcessExit{}, DownloadEnd end = DownloadEnd::Exit,
                   std::chrono::milliseconds bound = kDownloadWaitBound) {
  FakeLoop loop;
  DesktopUpdater updater(loop, os, std::string(publisher), bound);
  Replies replies;
  updater.install_desktop_update(url, "main", replies.channel());
  // A reply within the call itself means that the download never started. `exit` and `end` then go
  // unused.
  if (!replies.received.empty()) {
    EXPECT_FALSE(updater.downloading());
    return replies;
  }
  EXPECT_TRUE(updater.downloading());
  EXPECT_TRUE(replies.received.empty()) << "no answer while the download runs";
  if (end == DownloadEnd::Exit) {
    loop.child_exits(std::move(exit));
  } else {
    // The reply comes from the timer while the child is still being watched. Its exit with 137
    // must then be accepted without a second reply, which the size check below confirms.
    loop.fire(bound);
    // The ended download's own end, which the loop still reports.
    loop.child_exits(ProcessExit{.code = 137});
  }
  EXPECT_FALSE(updater.downloading());
  EXPECT_EQ(replies.received.size(), 1u);
  return replies;
}

// The UTF-8 byte order mark that starts the handoff file. Windows PowerShell reads a script file
// without one in the ANSI code page, which would garble paths outside ASCII.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Follows one successful update in order. Paths used for files and arguments keep their single
// apostrophe; only those placed inside script text have it doubled.
TEST(InstallDesktopUpdate, DownloadsThenWritesAndStartsTheHandoff) {
  FakeOs os;
  ASSERT_TRUE(run_update("https://dl.example/it's.exe", os, "CN=QUORIN").succeeded());

  const std::string script = "/tmp/O'Brien dir/quorin-update-1700000000.ps1";
  EXPECT_EQ(os.temp_reads, 3);

  ASSERT_EQ(os.runs.size(), 1u);
  EXPECT_EQ(os.runs[0].program, "powershell");
  EXPECT_EQ(os.runs[0].args,
            (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                                      build_download_script("https://dl.example/it''s.exe",
                                                            "/tmp/O''Brien dir/quorin-update-1700000000.exe",
                                                            "/tmp/O''Brien dir/quorin-update-1700000000.log")}));

  // The installer and the log are created empty before the download runs.
  ASSERT_EQ(os.writes.size(), 3u);
  EXPECT_EQ(os.writes[0], std::pair(fs::path("/tmp/O'Brien dir/quorin-update-1700000000.exe"), std::string()));
  EXPECT_EQ(os.writes[1], std::pair(fs::path("/tmp/O'Brien dir/quorin-update-1700000000.log"), std::string()));
  // The script comes third because it is written only after the download has exited with 0.
  EXPECT_EQ(os.writes[2].first, fs::path(script));
  EXPECT_EQ(os.writes[2].second,
            std::string(kBom) + build_handoff_script(4242, "/tmp/O''Brien dir/quorin-update-1700000000.exe",
                                                     "/opt/QUORIN \xE2\x80\x98\xE2\x80\x98" "Desktop\xE2\x80\x99\xE2\x80\x99/quorin-desktop",
                                                     "/tmp/O''Brien dir/quorin-update-1700000000.log",
                                                     "CN=QUORIN"));

  ASSERT_EQ(os.detached.size(), 1u);
  EXPECT_EQ(os.detached[0].program, "powershell");
  EXPECT_EQ(os.detached[0].args, (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass",
                                                           "-WindowStyle", "Hidden", "-File", script}));
  EXPECT_EQ(*os.terminated, 0);
}

// The download URL as it reaches the script, and the installer's extension.
TEST(InstallDesktopUpdate, TrimsValidatesAndChoosesTheKind) {
  const struct {
    std::string argument;
    std::string url;  // empty: refused
    std::string kind;
  } cases[] = {
      {" \thttps://a/x.exe\t ", "https://a/x.exe", "exe"},
      {"\xC2\xA0\xE3\x80\x80\xE2\x80\x8A\xC2\x85https://a/x.MSI\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE1\x9A\x80\r\n\v\f",
       "https://a/x.MSI", "msi"},
      {"http://", "http://", "exe"},
      {"https://a/x.Msi", "https://a/x.Msi", "msi"},
      {"https://a/x.msi?v=1", "https://a/x.msi?v=1", "exe"},
      {"https://a/x.msix", "https://a/x.msix", "exe"},
      {"https://a/ x.msi #frag", "https://a/ x.msi #frag", "exe"},
      {"HTTPS://a/x.exe", "", ""},
      {"Http://a/x.exe", "", ""},
      {"", "", ""},
      {" \t\n\xE3\x80\x80", "", ""},
      {"ftp://a/x.exe", "", ""},
      {"a/x.exe", "", ""},
      {"https:/a/x.exe", "", ""},
      {"\xE2\x80\x8Bhttps://a/x.exe", "", ""},  // U+200B is not White_Space
  };
  for (const auto& c : cases) {
    FakeOs os;
    const Replies replies = run_update(c.argument, os, "CN=QUORIN");
    if (c.url.empty()) {
      EXPECT_EQ(replies.failure(), "invalid download url") << c.argument;
      // The sum of all counters is zero only if the refusal came before the system was asked for
      // anything.
      EXPECT_EQ(os.temp_reads + os.executable_reads + os.runs.size() + os.writes.size() + os.detached.size(), 0u);
      continue;
    }
    ASSERT_TRUE(replies.succeeded()) << c.argument;
    ASSERT_EQ(os.runs.size(), 1u);
    // Index 4 is the script text, after -NoProfile, -ExecutionPolicy, Bypass and -Command. The
    // address needs no escaping here, as none of the accepted ones holds a quote.
    EXPECT_EQ(os.runs[0].args[4],
              build_download_script(c.url, "/tmp/O''Brien dir/quorin-update-1700000000." + c.kind,
                                    "/tmp/O''Brien dir/quorin-update-1700000000.log"))
        << c.argument;
  }
}

// Every time before 1970 gives 0 and not a negative number: -1500 ms would otherwise put -1 or -2
// in the file names.
TEST(InstallDesktopUpdate, ClockBeforeTheEpochGivesStampZero) {
  for (auto before : {-1ms, -1500ms, -std::chrono::milliseconds(std::chrono::hours(24 * 365))}) {
    FakeOs os;
    os.now = std::chrono::system_clock::time_point(before);
    ASSERT_TRUE(run_update("https://a/x.msi", os, "CN=QUORIN").succeeded());
    EXPECT_EQ(os.runs.at(0).args.at(4),
              build_download_script("https://a/x.msi", "/tmp/O''Brien dir/quorin-update-0.msi",
                                    "/tmp/O''Brien dir/quorin-update-0.log"));
    EXPECT_EQ(os.writes.at(2).first, fs::path("/tmp/O'Brien dir/quorin-update-0.ps1"));
  }
}

// The four counts in each row show how far the command got. Two writes are the installer and the
// log, a third is the script; one detached start means that everything before it had succeeded.
TEST(InstallDesktopUpdate, EachFailureEndsTheCommandWithItsText) {
  const std::string log = "/tmp/O'Brien dir/quorin-update-1700000000.log";
  const struct {
    const char* name;
    // A plain function pointer suffices because the lambdas capture nothing and change only the
    // FakeOs they are given.
    void (*arrange)(FakeOs&);
    Result<ProcessExit> exit;
    DownloadEnd end;
    std::string text;
    std::size_t runs, writes, detached;
    int terminated;
  } cases[] = {
      {"temp", [](FakeOs& os) { os.temp = fail("Permission denied (os error 13)"); }, ProcessExit{}, DownloadEnd::Exit,
       "failed to resolve temporary directory: Permission denied (os error 13)", 0, 0, 0, 0},
      {"exe", [](FakeOs& os) { os.executable = fail("No such file or directory (os error 2)"); }, ProcessExit{},
       DownloadEnd::Exit, "failed to resolve current executable: No such file or directory (os error 2)", 0, 0, 0, 0},
      {"start", [](FakeOs& os) { os.start_result = fail("The system cannot find the file specified. (os error 2)"); },
       ProcessExit{}, DownloadEnd::Exit,
       "failed to start update download: The system cannot find the file specified. (os error 2)", 1, 2, 0, 0},
      {"wait", [](FakeOs&) {}, fail("Access is denied. (os error 5)"), DownloadEnd::Exit,
       "failed to start update download: Access is denied. (os error 5)", 1, 2, 0, 0},
      {"installer exists", [](FakeOs& os) { os.refused_ending = ".exe"; }, ProcessExit{}, DownloadEnd::Exit,
       "failed to start update download: File exists (os error 17)", 0, 1, 0, 0},
      {"log exists", [](FakeOs& os) { os.refused_ending = ".log"; }, ProcessExit{}, DownloadEnd::Exit,
       "failed to start update download: File exists (os error 17)", 0, 2, 0, 0},
      {"exit 1", [](FakeOs&) {}, ProcessExit{.code = 1}, DownloadEnd::Exit,
       "desktop update download failed; see " + log, 1, 2, 0, 0},
      {"exit NTSTATUS", [](FakeOs&) {}, ProcessExit{.code = 0xC0000005u}, DownloadEnd::Exit,
       "desktop update download failed; see " + log, 1, 2, 0, 0},
      {"bound", [](FakeOs&) {}, ProcessExit{}, DownloadEnd::Bound,
       "desktop update download timed out; see " + log, 1, 2, 0, 1},
      {"script exists", [](FakeOs& os) { os.refused_ending = ".ps1"; }, ProcessExit{}, DownloadEnd::Exit,
       "failed to write updater script: File exists (os error 17)", 1, 3, 0, 0},
      {"write", [](FakeOs& os) {
         // The same refusal as in the row above with another system error, to show that the
         // message passes on the actual cause.
         os.refused_ending = ".ps1";
         os.create_failure = Error{"Access is denied. (os error 5)"};
       },
       ProcessExit{}, DownloadEnd::Exit, "failed to write updater script: Access is denied. (os error 5)", 1, 3, 0, 0},
      {"handoff", [](FakeOs& os) { os.detached_result = fail("Access is denied. (os error 5)"); }, ProcessExit{},
       DownloadEnd::Exit, "failed to launch powershell updater: Access is denied. (os error 5)", 1, 3, 1, 0},
  };
  for (const auto& c : cases) {
    FakeOs os;
    c.arrange(os);
    // The bound of 5 seconds gives fire() an interval that differs from the 250 ms of the progress
    // timer.
    const Replies replies = run_update("https://a/x.exe", os, "CN=QUORIN", c.exit, c.end, 5s);
    EXPECT_EQ(replies.failure(), c.text) << c.name;
    EXPECT_EQ(os.runs.size(), c.runs) << c.name;
    EXPECT_EQ(os.writes.size(), c.writes) << c.name;
    EXPECT_EQ(os.detached.size(), c.detached) << c.name;
    EXPECT_EQ(*os.terminated, c.terminated) << c.name;
  }
}

// A retry in the same second as a failed update, whose installer and log
// stay behind, takes the next free names; all three always share one stem.
TEST(InstallDesktopUpdate, TakenNamesMoveAllThreeFilesToTheNextFreeStem) {
  const std::string dir = "/tmp/O'Brien dir/";
  const std::string stem = dir + "quorin-update-1700000000";
  // A stem is free only if none of its .exe, .log and .ps1 names is taken. In the last row the
  // plain stem falls to its .exe, -2 to its .ps1 and -3 to its .log, which leaves -4. An .msi does
  // not count against an .exe update.
  const struct {
    const char* name;
    std::vector<std::string> taken;  // file names under `dir`
    std::string used;                // the stem the update uses
  } cases[] = {
      {"free", {"quorin-update-1699999999.exe"}, stem},
      {"failed update's files", {"quorin-update-1700000000.exe", "quorin-update-1700000000.log"}, stem + "-2"},
      {"log alone", {"quorin-update-1700000000.log"}, stem + "-2"},
      {"script alone", {"quorin-update-1700000000.ps1"}, stem + "-2"},
      {"other kind's installer", {"quorin-update-1700000000.msi"}, stem},
      {"two before",
       {"quorin-update-1700000000.exe", "quorin-update-1700000000-2.ps1", "quorin-update-1700000000-3.log"},
       stem + "-4"},
  };
  for (const auto& c : cases) {
    FakeOs os;
    for (const std::string& name : c.taken) os.taken.insert(dir + name);
    const Replies replies = run_update("https://a/x.exe", os, "CN=QUORIN");
    ASSERT_TRUE(replies.succeeded()) << c.name << ": " << replies.failure();
    ASSERT_EQ(os.writes.size(), 3u) << c.name;
    EXPECT_EQ(os.writes[0].first, fs::path(c.used + ".exe")) << c.name;
    EXPECT_EQ(os.writes[1].first, fs::path(c.used + ".log")) << c.name;
    EXPECT_EQ(os.writes[2].first, fs::path(c.used + ".ps1")) << c.name;
    ASSERT_EQ(os.detached.size(), 1u) << c.name;
    EXPECT_EQ(os.detached[0].args.back(), c.used + ".ps1") << c.name;
  }

  // A folder full of earlier updates' files: the update gives up with the
  // system's answer and starts nothing.
  FakeOs full;
  full.taken.insert(stem + ".exe");
  // With the plain stem this takes a hundred names, up to -100. The update then stops looking, and
  // creating the file fails with the system's own text.
  for (int n = 2; n <= 100; ++n) full.taken.insert(stem + "-" + std::to_string(n) + ".exe");
  const Replies replies = run_update("https://a/x.exe", full, "CN=QUORIN");
  EXPECT_EQ(replies.failure(), "failed to start update download: File exists (os error 17)");
  EXPECT_TRUE(full.runs.empty());
}

// ---------------------------------------------------------------------------
// The download as an event of the loop

TEST(DesktopUpdater, OneUpdateAtATimeAndTheNextAfterIt) {
  // Uses the updater directly and not run_update, since calls have to be made while the first
  // download is still open.
  FakeOs os;
  FakeLoop loop;
  DesktopUpdater updater(loop, os, "CN=QUORIN");
  Replies first, third;
  updater.install_desktop_update("https://a/x.exe", "main", first.channel());
  ASSERT_TRUE(first.received.empty());

  // Any second call while the download runs, even one that would be refused
  // for its address, is answered at once and starts nothing.
  for (const char* url : {"https://a/y.exe", "ftp://a"}) {
    Replies busy;
    updater.install_desktop_update(url, "main", busy.channel());
    EXPECT_EQ(busy.failure(), "a desktop update is already downloading") << url;
  }
  // These totals all belong to the first call, so the two refused ones reached neither the system
  // nor the temporary folder.
  EXPECT_EQ(os.runs.size(), 1u);
  EXPECT_EQ(os.writes.size(), 2u);
  EXPECT_EQ(os.temp_reads, 3);
  EXPECT_TRUE(first.received.empty());

  loop.child_exits(ProcessExit{.code = 0});
  EXPECT_TRUE(first.succeeded());
  EXPECT_TRUE(loop.timers.empty()) << "no timer outlives the download";
  EXPECT_TRUE(loop.children.empty());

  // Moves the stamp on to 1700000001, which the log name in the last expectation relies on.
  os.now += 1s;
  updater.install_desktop_update("https://a/z.exe", "main", third.channel());
  EXPECT_EQ(os.runs.size(), 2u);
  loop.child_exits(ProcessExit{.code = 2});
  EXPECT_EQ(third.failure(), "desktop update download failed; see /tmp/O'Brien dir/quorin-update-1700000001.log");
}

TEST(DesktopUpdater, NoticeShowsBytesAndElapsedTimeUntilTheEnd) {
  const std::string log = "/tmp/O'Brien dir/quorin-update-1700000000.log";
  using Status = StatusWindow::Status;
  // `last` is the final entry in the window's history: a cleared notice after success, a failure
  // text that names the log otherwise.
  const struct {
    const char* name;
    Result<ProcessExit> exit;
    DownloadEnd end;
    std::optional<Status> last;
  } cases[] = {
      {"done", ProcessExit{.code = 0}, DownloadEnd::Exit, std::nullopt},
      {"failed", ProcessExit{.code = 1}, DownloadEnd::Exit,
       Status{true, "The update download failed. Its log is " + log}},
      {"bound", ProcessExit{}, DownloadEnd::Bound, Status{true, "The update download failed. Its log is " + log}},
  };
  for (const auto& c : cases) {
    FakeOs os;
    FakeLoop loop;
    // An hour as the bound keeps that timer apart from the 250 ms one, as fire() finds timers by
    // their interval.
    DesktopUpdater updater(loop, os, "CN=QUORIN", 1h);
    Replies replies;
    updater.install_desktop_update("https://a/x.exe", "main", replies.channel());
    // Shown at once; the file does not exist yet.
    ASSERT_EQ(loop.window.statuses.size(), 1u) << c.name;
    EXPECT_EQ(loop.window.statuses[0], (Status{false, "Downloading update\xE2\x80\xA6 0 bytes \xC2\xB7 0:00"}));
    // Read from the installer file a few times a second, and shown when it changes.
    for (std::uint64_t size : {0ull, 150'000ull, 150'000ull, 2'345'678ull}) {
      os.installer_size = size;
      loop.fire(250ms);
    }
    // One read at the start and one for each of the four ticks.
    EXPECT_EQ(os.sized.size(), 5u);
    for (const fs::path& path : os.sized) EXPECT_EQ(path, fs::path("/tmp/O'Brien dir/quorin-update-1700000000.exe"));
    // Six texts would be too many: the tick at 0 bytes repeats the opening notice and the second
    // 150,000 repeats the first, so only two of the four ticks add an entry.
    ASSERT_EQ(loop.window.statuses.size(), 3u) << c.name;
    EXPECT_EQ(loop.window.statuses[1], (Status{false, "Downloading update\xE2\x80\xA6 150.0 kB \xC2\xB7 0:00"}));
    EXPECT_EQ(loop.window.statuses[2], (Status{false, "Downloading update\xE2\x80\xA6 2.3 MB \xC2\xB7 0:00"}));

    if (c.end == DownloadEnd::Exit) {
      loop.child_exits(c.exit);
    } else {
      loop.fire(1h);
      EXPECT_EQ(*os.terminated, 1) << c.name;
      // The ended download's exit is still heard, and answers nothing more.
      loop.child_exits(ProcessExit{.code = 137});
    }
    EXPECT_EQ(replies.received.size(), 1u) << c.name;
    EXPECT_EQ(loop.window.statuses.back(), c.last) << c.name;
    // Three progress notices and one final entry. The late exit after the bound adds none.
    EXPECT_EQ(loop.window.statuses.size(), 4u) << c.name;
    EXPECT_TRUE(loop.timers.empty()) << c.name;
  }
}

// Runs once with the download still going and once after the bound has answered but the child has
// not yet ended.
TEST(DesktopUpdater, AbandonedWithTheAppEndsTheDownloadAndAnswersNothing) {
  for (bool after_bound : {false, true}) {
    FakeOs os;
    FakeLoop loop;
    auto updater = std::make_unique<DesktopUpdater>(loop, os, "CN=QUORIN", 1h);
    Replies replies;
    updater->install_desktop_update("https://a/x.exe", "main", replies.channel());
    if (after_bound) loop.fire(1h);
    updater->abandon();
    // After the bound the count is 2: the timer ended the child once, and abandon() does so again
    // because its exit has not been reported.
    EXPECT_EQ(*os.terminated, after_bound ? 2 : 1);
    EXPECT_TRUE(loop.children.empty()) << "the loop no longer waits for it";
    EXPECT_TRUE(loop.timers.empty());
    // The single reply in the second run is the timeout's own; abandon() sends none.
    EXPECT_EQ(replies.received.size(), after_bound ? 1u : 0u);
    EXPECT_FALSE(updater->downloading());
    // No hand-off, and nothing removed (the fake would not know how).
    EXPECT_TRUE(os.detached.empty());
    // The installer and the log, and no third write: the handoff script is never created.
    EXPECT_EQ(os.writes.size(), 2u);
    updater.reset();
  }
}

// Sizes use decimal units with one digit after the point, so 1000 is 1.0 kB and 123,456,789 rounds
// to 123.5 MB. Time is cut to whole seconds, so 59,999 ms is still 0:59. Hours appear from 3600 s
// on and are not turned into days, as 30:02:03 shows.
TEST(DesktopUpdater, NoticeTexts) {
  const struct {
    std::uint64_t bytes;
    std::chrono::milliseconds elapsed;
    std::string text;
  } cases[] = {
      {0, 0ms, "0 bytes \xC2\xB7 0:00"},
      {1, 999ms, "1 byte \xC2\xB7 0:00"},
      {999, 59'999ms, "999 bytes \xC2\xB7 0:59"},
      {1000, 60s, "1.0 kB \xC2\xB7 1:00"},
      {999'949, 10min, "999.9 kB \xC2\xB7 10:00"},
      {1'000'000, 3599s, "1.0 MB \xC2\xB7 59:59"},
      {123'456'789, 3600s, "123.5 MB \xC2\xB7 1:00:00"},
      {4'500'000'000, 30h + 2min + 3s, "4.5 GB \xC2\xB7 30:02:03"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_progress_text(c.bytes, c.elapsed), "Downloading update\xE2\x80\xA6 " + c.text);
  }
  // The path goes into the sentence as it is, with no escaping or quoting, since it is text for a
  // person and not for a script.
  EXPECT_EQ(download_failed_text("C:\\Temp\\quorin-update-1.log"),
            "The update download failed. Its log is C:\\Temp\\quorin-update-1.log");
}

}  // namespace
}  // namespace quorin
