// The real operating-system services with real processes: a stand-in
// "powershell" (tests/helpers) on PATH records the arguments it receives.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/os.h"
#include "update/install_desktop_update.h"
#include "update/update_scripts.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quorin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

void set_env(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
  _putenv_s(name, value ? value->c_str() : "");
#else
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
#endif
}

std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Each test gets its own directory, PATH holding only the stand-in, and a
// record file; the environment is restored afterwards.
class RealOs : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(QUORIN_BINARY_DIR) / "tests" / "os_services" / info->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "tmp");
    for (const char* name : kSaved) saved_.emplace_back(name, get_env(name));
    set_env("PATH", std::string(QUORIN_STANDIN_DIR));
    // TMPDIR for POSIX, TMP and TEMP for Windows.
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) set_env(name, path_text(dir_ / "tmp"));
    set_env("QUORIN_STANDIN_RECORD", path_text(record_path()));
    set_env("QUORIN_STANDIN_EXIT_CODE", std::nullopt);
    set_env("QUORIN_STANDIN_SLEEP_MS", std::nullopt);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) set_env(name, value);
  }

  fs::path record_path() const { return dir_ / "record.jsonl"; }

  // The argument vectors the stand-in has recorded, waiting (without a time
  // assertion) until `count` are there, as a detached start records later.
  std::vector<Args> records(std::size_t count) const {
    for (int attempt = 0; attempt < 3000; ++attempt) {
      std::vector<Args> out;
      std::istringstream lines(read_file(record_path()));
      for (std::string line; std::getline(lines, line);) {
        out.push_back(nlohmann::json::parse(line).get<Args>());
      }
      if (out.size() >= count) return out;
      std::this_thread::sleep_for(10ms);
    }
    return {};
  }

  static constexpr const char* kSaved[] = {"PATH", "TMPDIR", "TMP", "TEMP", "QUORIN_STANDIN_RECORD",
                                           "QUORIN_STANDIN_EXIT_CODE", "QUORIN_STANDIN_SLEEP_MS"};
  fs::path dir_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
  OsServices& os_ = current_os_services();
};

const std::string kHostileUrl =
    "https://x/a b\t\"c\\\"d\\'\xE2\x80\x99$(calc)`;\n\\";

TEST_F(RealOs, ArgumentsArriveUnchangedAndTheExitCodeComesBack) {
  const Args five = {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                     build_download_script(escape_single_quoted(kHostileUrl), "C:\\a b\\x.exe", "C:\\a b\\x.log")};
  for (const char* code : {"0", "1", "42"}) {
    set_env("QUORIN_STANDIN_EXIT_CODE", std::string(code));
    const auto exit = os_.run_and_wait("powershell", five, 60s);
    ASSERT_TRUE(exit) << exit.error().message;
    EXPECT_FALSE(exit->timed_out);
    EXPECT_EQ(exit->code, static_cast<std::uint32_t>(std::atoi(code)));
  }
  const std::vector<Args> recorded = records(3);
  ASSERT_EQ(recorded.size(), 3u);
  for (const Args& args : recorded) EXPECT_EQ(args, five);

  const Args seven = {"-NoProfile", "-ExecutionPolicy", "Bypass", "-WindowStyle", "Hidden", "-File",
                      "/tmp/dir with space/quorin-update-1.ps1"};
  ASSERT_TRUE(os_.start_detached("powershell", seven));
  const std::vector<Args> after = records(4);
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[3], seven);
}

TEST_F(RealOs, UpdateRunsBothScriptsThroughPowerShell) {
  ASSERT_TRUE(install_desktop_update("  " + kHostileUrl + ".msi ", os_, "CN=QUORIN"));
  const std::vector<Args> recorded = records(2);
  ASSERT_EQ(recorded.size(), 2u);

  // The script path is the last argument of the hand-off; its stamp names
  // the other two files.
  const Args& handoff = recorded[1];
  ASSERT_EQ(handoff.size(), 7u);
  const auto temp = os_.temp_directory();
  ASSERT_TRUE(temp);
  const fs::path script = handoff[6];
  const std::string stem = script.stem().string();
  EXPECT_EQ(script, *temp / (stem + ".ps1"));
  const fs::path installer = *temp / (stem + ".msi");
  const fs::path log = *temp / (stem + ".log");

  EXPECT_EQ(recorded[0],
            (Args{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                  build_download_script(escape_single_quoted(kHostileUrl + ".msi"),
                                        escape_single_quoted(path_text(installer)),
                                        escape_single_quoted(path_text(log)))}));
  EXPECT_EQ(handoff, (Args{"-NoProfile", "-ExecutionPolicy", "Bypass", "-WindowStyle", "Hidden", "-File",
                           path_text(script)}));
  EXPECT_EQ(read_file(script),
            "\xEF\xBB\xBF" + build_handoff_script(os_.process_id(), escape_single_quoted(path_text(installer)),
                                                  escape_single_quoted(path_text(*os_.current_executable())),
                                                  escape_single_quoted(path_text(log)), "CN=QUORIN"));
}

TEST_F(RealOs, UpdateReportsTheDownloadsEnd) {
  const auto log_of = [&](std::string_view text) {
    const std::string prefix = "; see ";
    return text.substr(text.find(prefix) + prefix.size());
  };

  set_env("QUORIN_STANDIN_EXIT_CODE", std::string("3"));
  auto result = install_desktop_update("https://a/x.exe", os_, "CN=QUORIN");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("desktop update download failed; see "));
  const fs::path log(std::string(log_of(result.error().message)));
  EXPECT_EQ(log, *os_.temp_directory() / log.filename());
  EXPECT_TRUE(log.filename().string().starts_with("quorin-update-")) << log;
  EXPECT_EQ(log.extension(), ".log");

  set_env("QUORIN_STANDIN_EXIT_CODE", std::nullopt);
  set_env("QUORIN_STANDIN_SLEEP_MS", std::string("600000"));
  result = install_desktop_update("https://a/x.exe", os_, "CN=QUORIN", 100ms);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("desktop update download timed out; see "));
  // No hand-off was started. (Whether the ended download got as far as
  // recording itself depends on how fast it starts.)
  const std::vector<Args> recorded = records(1);
  ASSERT_FALSE(recorded.empty());
  for (const Args& args : recorded) EXPECT_EQ(args.at(3), "-Command");
}

TEST_F(RealOs, MissingPowerShellIsReportedWithTheSystemsText) {
  fs::create_directories(dir_ / "empty");
  set_env("PATH", path_text(dir_ / "empty"));
  const auto result = install_desktop_update("https://a/x.exe", os_, "CN=QUORIN");
  ASSERT_FALSE(result);
#ifdef _WIN32
  // The system's wording differs between Windows and Wine.
  EXPECT_TRUE(result.error().message.starts_with("failed to start update download: "));
  EXPECT_TRUE(result.error().message.ends_with(" (os error 2)"));
#else
  EXPECT_EQ(result.error().message, "failed to start update download: No such file or directory (os error 2)");
#endif
  const auto detached = os_.start_detached("powershell", Args{"-File", "x"});
  ASSERT_FALSE(detached);
  EXPECT_TRUE(detached.error().message.ends_with(" (os error 2)")) << detached.error().message;
}

#ifndef _WIN32
// A PATH element that is empty or relative means the current directory (or
// one below it); a program found there could be anyone's.
TEST_F(RealOs, PowerShellIsNeverTakenFromTheCurrentDirectory) {
  fs::copy_file(fs::path(QUORIN_STANDIN_DIR) / "powershell", dir_ / "powershell");
  fs::create_directories(dir_ / "bin");
  fs::copy_file(fs::path(QUORIN_STANDIN_DIR) / "powershell", dir_ / "bin" / "powershell");
  const fs::path previous = fs::current_path();
  fs::current_path(dir_);
  for (const char* path : {"", ":", ".", "bin", "./bin", ":bin:"}) {
    set_env("PATH", std::string(path));
    const auto result = os_.run_and_wait("powershell", Args{"-NoProfile"}, 60s);
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().message, "No such file or directory (os error 2)") << path;
  }
  fs::current_path(previous);
  EXPECT_FALSE(fs::exists(record_path()));
}

TEST_F(RealOs, DetachedStartLeavesNoChildBehind) {
  ASSERT_TRUE(os_.start_detached("powershell", Args{"-File", "x"}));
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(records(1).size(), 1u);
}

TEST_F(RealOs, ReadsTheProcessAndItsPlaceFromTheSystem) {
  EXPECT_EQ(os_.process_id(), static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(os_.temp_directory(), dir_ / "tmp");
  const auto executable = os_.current_executable();
  ASSERT_TRUE(executable);
  EXPECT_EQ(executable->filename(), "os_posix_test");
  EXPECT_TRUE(executable->is_absolute());

  set_env("TMPDIR", path_text(dir_ / "missing"));
  const auto missing = os_.temp_directory();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.ends_with(")")) << missing.error().message;
}
#endif

TEST_F(RealOs, AnArgumentWithANulIsRefusedBeforeAnythingRuns) {
  const auto run = os_.run_and_wait("powershell", Args{std::string("a\0b", 3)}, 60s);
  ASSERT_FALSE(run);
  const auto detached = os_.start_detached("powershell", Args{std::string("a\0b", 3)});
  ASSERT_FALSE(detached);
#ifndef _WIN32
  EXPECT_EQ(run.error().message, "Invalid argument (os error 22)");
  EXPECT_EQ(detached.error().message, "Invalid argument (os error 22)");
#endif
  EXPECT_FALSE(fs::exists(record_path()));
}

TEST_F(RealOs, WriteFileCreatesOrTruncatesAndWritesTheBytesExactly) {
  const fs::path path = dir_ / "tmp" / "file.ps1";
  const std::string long_text(1 << 20, 'x');
  for (const std::string& bytes : {long_text, std::string("\xEF\xBB\xBFshort\n"), std::string()}) {
    ASSERT_TRUE(os_.write_file(path, bytes));
    EXPECT_EQ(read_file(path), bytes);
  }
  const auto missing = os_.write_file(dir_ / "no such dir" / "file.ps1", "x");
  ASSERT_FALSE(missing);
#ifndef _WIN32
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
#endif
}

TEST(PathText, ReplacesIllFormedUtf8) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x80", "\xEF\xBF\xBD"},                                 // truncated: one maximal subpart
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},     // surrogate: three
      {"\xF0\x9F\x98\x80\xC0\xAF", "\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out);
}

}  // namespace
}  // namespace quorin
