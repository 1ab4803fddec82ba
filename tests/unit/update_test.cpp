#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/os.h"
#include "update/install_desktop_update.h"
#include "update/update_scripts.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// Escaping and the two scripts

TEST(EscapeSingleQuoted, DoublesEachSingleQuotationMarkAndNothingElse) {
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
  std::uint32_t pid = 4242;
  std::string url = "https://downloads.example/Quorin\xE2\x80\x99s setup.exe";
  std::string installer = R"(C:\Users\O'Brien\AppData\Local\Temp\quorin-update-1700000000.exe)";
  std::string app_path = "C:\\Program Files\\QUORIN \xE2\x80\x98" "Desktop\xE2\x80\x99\\quorin-desktop.exe";
  std::string log_path = R"(C:\Users\O'Brien\AppData\Local\Temp\quorin-update-1700000000.log)";
  std::string publisher;
};

TEST(UpdateScripts, DownloadScriptIsTheTemplateFilledIn) {
  const ScriptValues v;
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

TEST(UpdateScripts, ProcessIdStandsBareAndPublisherQuoted) {
  const std::string script = build_handoff_script(4294967295u, "i", "a", "l", "CN=O''Neil, O=QUORIN");
  EXPECT_NE(script.find("\n$pidToWait = 4294967295\n"), std::string::npos);
  EXPECT_NE(script.find("\n$publisher = 'CN=O''Neil, O=QUORIN'\n"), std::string::npos);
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
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? b : b & (0x3F >> (length - 1));
    for (int k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += static_cast<std::size_t>(length);
  }
  return out;
}

std::string encode_utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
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

struct Lexed {
  bool complete = true;
  std::vector<std::string> literals;  // values of the single-quoted literals
  std::u32string skeleton;            // the script with each literal's value left out
};

class PowerShellLexer {
 public:
  static Lexed lex(std::string_view script) {
    PowerShellLexer lexer(decode_utf8(script));
    lexer.code(false);
    return std::move(lexer.out_);
  }

 private:
  explicit PowerShellLexer(std::u32string text) : s_(std::move(text)) {}

  static bool single_quote(char32_t c) { return c == U'\'' || (c >= 0x2018 && c <= 0x201B); }
  static bool double_quote(char32_t c) { return c == U'"' || (c >= 0x201C && c <= 0x201E); }
  char32_t peek(std::size_t ahead = 1) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : 0; }
  void keep(std::size_t n = 1) {
    out_.skeleton.append(s_, i_, n);
    i_ += n;
  }

  void code(bool subexpression) {
    int depth = 0;
    while (i_ < s_.size()) {
      const char32_t c = s_[i_];
      if (single_quote(c)) {
        single_quoted();
      } else if (double_quote(c)) {
        double_quoted();
      } else if (c == U'`') {
        keep(2);
      } else if (c == U'#') {
        while (i_ < s_.size() && s_[i_] != U'\n') keep();
      } else if (c == U'<' && peek() == U'#') {
        while (i_ < s_.size() && !(s_[i_] == U'#' && peek() == U'>')) keep();
        keep(2);
      } else if (c == U')' && subexpression && depth == 0) {
        keep();
        return;
      } else {
        depth += c == U'(' ? 1 : c == U')' ? -1 : 0;
        keep();
      }
    }
    if (subexpression) out_.complete = false;
  }

  void single_quoted() {
    out_.skeleton += U"'\uE000'";
    ++i_;
    std::u32string value;
    while (i_ < s_.size()) {
      const char32_t c = s_[i_++];
      if (!single_quote(c)) {
        value.push_back(c);
      } else if (i_ < s_.size() && single_quote(s_[i_])) {
        value.push_back(s_[i_++]);
      } else {
        out_.literals.push_back(encode_utf8(value));
        return;
      }
    }
    out_.complete = false;
  }

  void double_quoted() {
    keep();
    while (i_ < s_.size()) {
      const char32_t c = s_[i_];
      if (c == U'`') {
        keep(2);
      } else if (double_quote(c)) {
        if (!double_quote(peek())) {
          keep();
          return;
        }
        keep(2);
      } else if (c == U'$' && peek() == U'(') {
        keep(2);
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

TEST(UpdateScripts, DownloadValuesStayInsideTheirLiterals) {
  const Lexed plain = PowerShellLexer::lex(build_download_script("u", "i", "l"));
  ASSERT_TRUE(plain.complete);
  ASSERT_EQ(plain.literals, (std::vector<std::string>{"Stop", "SilentlyContinue", "u", "i", "l"}));
  for (const std::string& value : hostile_values()) {
    const std::string url = "https://x/" + value, installer = "I" + value, log = "L" + value;
    const Lexed lexed = PowerShellLexer::lex(build_download_script(
        escape_single_quoted(url), escape_single_quoted(installer), escape_single_quoted(log)));
    EXPECT_TRUE(lexed.complete) << value;
    EXPECT_EQ(lexed.literals, (std::vector<std::string>{"Stop", "SilentlyContinue", url, installer, log}))
        << value;
    EXPECT_EQ(lexed.skeleton, plain.skeleton) << value;
  }
}

TEST(UpdateScripts, HandoffValuesStayInsideTheirLiterals) {
  const Lexed plain = PowerShellLexer::lex(build_handoff_script(7, "i", "a", "l", "p"));
  ASSERT_TRUE(plain.complete);
  ASSERT_GT(plain.literals.size(), 6u);
  for (const std::string& value : hostile_values()) {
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
  std::string program;
  std::vector<std::string> args;
  std::chrono::milliseconds bound{};
};

// A path from UTF-8 text on every platform (a narrow string is read in the
// ANSI code page on Windows).
fs::path utf8_path(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

class FakeOs final : public OsServices {
 public:
  std::chrono::system_clock::time_point now{std::chrono::seconds(1700000000)};
  // Ends with a separator, as Windows reports it, so joining adds none.
  Result<fs::path> temp = utf8_path("/tmp/O'Brien dir/");
  Result<fs::path> executable = utf8_path("/opt/QUORIN \xE2\x80\x98" "Desktop\xE2\x80\x99/quorin-desktop");
  Result<ProcessExit> download_exit = ProcessExit{};
  // Creating a file whose name ends in this fails with `create_failure`.
  std::string refused_ending;
  Error create_failure{"File exists (os error 17)"};
  Result<void> detached_result;

  int temp_reads = 0;
  int executable_reads = 0;
  std::vector<Run> runs;
  std::vector<std::pair<fs::path, std::string>> writes;
  std::vector<Run> detached;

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
    if (!refused_ending.empty() && path_text(path).ends_with(refused_ending)) return std::unexpected(create_failure);
    return {};
  }
  Result<ProcessExit> run_and_wait(std::string_view program, std::span<const std::string> args,
                                   std::chrono::milliseconds bound) override {
    runs.push_back({std::string(program), {args.begin(), args.end()}, bound});
    return download_exit;
  }
  Result<void> start_detached(std::string_view program, std::span<const std::string> args) override {
    detached.push_back({std::string(program), {args.begin(), args.end()}, {}});
    return detached_result;
  }
};

constexpr std::string_view kBom = "\xEF\xBB\xBF";

TEST(InstallDesktopUpdate, DownloadsThenWritesAndStartsTheHandoff) {
  FakeOs os;
  ASSERT_TRUE(install_desktop_update("https://dl.example/it's.exe", os, "CN=QUORIN"));

  const std::string script = "/tmp/O'Brien dir/quorin-update-1700000000.ps1";
  EXPECT_EQ(os.temp_reads, 3);

  ASSERT_EQ(os.runs.size(), 1u);
  EXPECT_EQ(os.runs[0].program, "powershell");
  EXPECT_EQ(os.runs[0].bound, kDownloadWaitBound);
  EXPECT_EQ(os.runs[0].args,
            (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                                      build_download_script("https://dl.example/it''s.exe",
                                                            "/tmp/O''Brien dir/quorin-update-1700000000.exe",
                                                            "/tmp/O''Brien dir/quorin-update-1700000000.log")}));

  // The installer and the log are created empty before the download runs.
  ASSERT_EQ(os.writes.size(), 3u);
  EXPECT_EQ(os.writes[0], std::pair(fs::path("/tmp/O'Brien dir/quorin-update-1700000000.exe"), std::string()));
  EXPECT_EQ(os.writes[1], std::pair(fs::path("/tmp/O'Brien dir/quorin-update-1700000000.log"), std::string()));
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
    const auto result = install_desktop_update(c.argument, os, "CN=QUORIN");
    if (c.url.empty()) {
      ASSERT_FALSE(result) << c.argument;
      EXPECT_EQ(result.error().message, "invalid download url");
      EXPECT_EQ(os.temp_reads + os.executable_reads + os.runs.size() + os.writes.size() + os.detached.size(), 0u);
      continue;
    }
    ASSERT_TRUE(result) << c.argument;
    ASSERT_EQ(os.runs.size(), 1u);
    EXPECT_EQ(os.runs[0].args[4],
              build_download_script(c.url, "/tmp/O''Brien dir/quorin-update-1700000000." + c.kind,
                                    "/tmp/O''Brien dir/quorin-update-1700000000.log"))
        << c.argument;
  }
}

TEST(InstallDesktopUpdate, ClockBeforeTheEpochGivesStampZero) {
  for (auto before : {-1ms, -1500ms, -std::chrono::milliseconds(std::chrono::hours(24 * 365))}) {
    FakeOs os;
    os.now = std::chrono::system_clock::time_point(before);
    ASSERT_TRUE(install_desktop_update("https://a/x.msi", os, "CN=QUORIN"));
    EXPECT_EQ(os.runs.at(0).args.at(4),
              build_download_script("https://a/x.msi", "/tmp/O''Brien dir/quorin-update-0.msi",
                                    "/tmp/O''Brien dir/quorin-update-0.log"));
    EXPECT_EQ(os.writes.at(2).first, fs::path("/tmp/O'Brien dir/quorin-update-0.ps1"));
  }
}

TEST(InstallDesktopUpdate, EachFailureEndsTheCommandWithItsText) {
  const std::string log = "/tmp/O'Brien dir/quorin-update-1700000000.log";
  const struct {
    const char* name;
    void (*arrange)(FakeOs&);
    std::string text;
    std::size_t runs, writes, detached;
  } cases[] = {
      {"temp", [](FakeOs& os) { os.temp = fail("Permission denied (os error 13)"); },
       "failed to resolve temporary directory: Permission denied (os error 13)", 0, 0, 0},
      {"exe", [](FakeOs& os) { os.executable = fail("No such file or directory (os error 2)"); },
       "failed to resolve current executable: No such file or directory (os error 2)", 0, 0, 0},
      {"start", [](FakeOs& os) { os.download_exit = fail("The system cannot find the file specified. (os error 2)"); },
       "failed to start update download: The system cannot find the file specified. (os error 2)", 1, 2, 0},
      {"installer exists", [](FakeOs& os) { os.refused_ending = ".exe"; },
       "failed to start update download: File exists (os error 17)", 0, 1, 0},
      {"log exists", [](FakeOs& os) { os.refused_ending = ".log"; },
       "failed to start update download: File exists (os error 17)", 0, 2, 0},
      {"exit 1", [](FakeOs& os) { os.download_exit = ProcessExit{.code = 1}; },
       "desktop update download failed; see " + log, 1, 2, 0},
      {"exit NTSTATUS", [](FakeOs& os) { os.download_exit = ProcessExit{.code = 0xC0000005u}; },
       "desktop update download failed; see " + log, 1, 2, 0},
      {"bound", [](FakeOs& os) { os.download_exit = ProcessExit{.timed_out = true}; },
       "desktop update download timed out; see " + log, 1, 2, 0},
      {"script exists", [](FakeOs& os) { os.refused_ending = ".ps1"; },
       "failed to write updater script: File exists (os error 17)", 1, 3, 0},
      {"write", [](FakeOs& os) {
         os.refused_ending = ".ps1";
         os.create_failure = Error{"Access is denied. (os error 5)"};
       },
       "failed to write updater script: Access is denied. (os error 5)", 1, 3, 0},
      {"handoff", [](FakeOs& os) { os.detached_result = fail("Access is denied. (os error 5)"); },
       "failed to launch powershell updater: Access is denied. (os error 5)", 1, 3, 1},
  };
  for (const auto& c : cases) {
    FakeOs os;
    c.arrange(os);
    const auto result = install_desktop_update("https://a/x.exe", os, "CN=QUORIN", 5s);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, c.text) << c.name;
    EXPECT_EQ(os.runs.size(), c.runs) << c.name;
    EXPECT_EQ(os.writes.size(), c.writes) << c.name;
    EXPECT_EQ(os.detached.size(), c.detached) << c.name;
    if (!os.runs.empty()) {
      EXPECT_EQ(os.runs[0].bound, 5s) << c.name;
    }
  }
}

}  // namespace
}  // namespace quorin
