// The real operating-system services with real processes: a stand-in
// "powershell" (tests/helpers) on PATH records the arguments it receives.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/os.h"
#include "support/polling_loop.h"
#include "update/desktop_updater.h"
#include "update/install_desktop_update.h"
#include "update/update_scripts.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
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

// A started child waited for to its end, as the update's loop would.
Result<ProcessExit> run_and_wait(OsServices& os, std::string_view program, std::span<const std::string> args) {
  auto child = os.start_child(program, args);
  if (!child) return std::unexpected(child.error());
  testing::PollingLoop loop;
  std::optional<Result<ProcessExit>> exit;
  loop.watch_child((*child)->wait_target(), [&](Result<ProcessExit> e) { exit = std::move(e); });
  if (!loop.run_until([&] { return exit.has_value(); })) return fail("the child did not end");
  return *exit;
}

// The update from the call to its reply, through a loop of real waits.
Result<void> install_and_wait(std::string_view url, OsServices& os, std::string_view publisher,
                              std::chrono::milliseconds bound = kDownloadWaitBound) {
  testing::PollingLoop loop;
  DesktopUpdater updater(loop, os, std::string(publisher), bound);
  std::optional<CommandReply> reply;
  updater.install_desktop_update(url, "main", ReplyChannel("install_desktop_update", 1, 2, [&](CommandReply r) {
                                   reply = std::move(r);
                                 }));
  if (!loop.run_until([&] { return reply.has_value(); })) return fail("no reply");
  // A download ended at the bound is still reaped.
  loop.run_until([&] { return loop.watched_children() == 0; }, 10s);
  if (reply->kind == CommandReply::Kind::Success) return {};
  return fail(reply->value.get<std::string>());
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

  static constexpr const char* kSaved[] = {"PATH", "TMPDIR", "TMP", "TEMP", "XDG_RUNTIME_DIR", "QUORIN_STANDIN_RECORD",
                                           "QUORIN_STANDIN_EXIT_CODE", "QUORIN_STANDIN_SLEEP_MS"};
  fs::path dir_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
  OsServices& os_ = current_os_services();
};

#ifdef _WIN32
constexpr int kFileExists = 80;  // ERROR_FILE_EXISTS
#else
constexpr int kFileExists = EEXIST;

// Something left under a file name before we create it, and a check that it
// is still exactly as it was left.
struct Planted {
  fs::path path;
  fs::path target;              // what a link points to
  std::string kind;
  std::shared_ptr<int> reader;  // a FIFO's read end, held open by the test

  void expect_untouched(const std::string& label) const {
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0) << label;
    if (kind == "file") {
      EXPECT_TRUE(S_ISREG(info.st_mode)) << label;
      EXPECT_EQ(read_file(path), "planted") << label;
    } else if (kind == "fifo") {
      EXPECT_TRUE(S_ISFIFO(info.st_mode)) << label;
      // With a reader open a writer would not have blocked: it would have
      // left its bytes here. No writer and no bytes read as the end.
      char byte;
      EXPECT_EQ(::read(*reader, &byte, 1), 0) << label;
    } else {
      EXPECT_TRUE(S_ISLNK(info.st_mode)) << label;
      if (kind == "link") {
        EXPECT_EQ(read_file(target), "target") << label;
      } else {
        EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << label;
      }
    }
  }
};

struct Plant {
  std::string name;
  std::function<Planted(const fs::path& path, const fs::path& target)> make;
};

// A file anyone may write (of another user when the test runs as root), a
// link to a file, a link to nothing, and a FIFO.
const std::vector<Plant>& plants() {
  static const std::vector<Plant> all = {
      {"file", [](const fs::path& path, const fs::path&) {
         std::ofstream(path, std::ios::binary) << "planted";
         ::chmod(path.c_str(), 0666);
         if (::geteuid() == 0) {
           EXPECT_EQ(::chown(path.c_str(), 65534, 65534), 0);
         }
         return Planted{path, {}, "file", nullptr};
       }},
      {"link", [](const fs::path& path, const fs::path& target) {
         std::ofstream(target, std::ios::binary) << "target";
         fs::create_symlink(target, path);
         return Planted{path, target, "link", nullptr};
       }},
      {"dangling link", [](const fs::path& path, const fs::path& target) {
         fs::remove(target);
         fs::create_symlink(target, path);
         return Planted{path, target, "dangling link", nullptr};
       }},
      {"fifo", [](const fs::path& path, const fs::path&) {
         EXPECT_EQ(::mkfifo(path.c_str(), 0666), 0);
         auto reader = std::shared_ptr<int>(new int(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)),
                                            [](int* fd) {
                                              ::close(*fd);
                                              delete fd;
                                            });
         EXPECT_NE(*reader, -1);
         return Planted{path, {}, "fifo", reader};
       }},
  };
  return all;
}
#endif

const std::string kHostileUrl =
    "https://x/a b\t\"c\\\"d\\'\xE2\x80\x99$(calc)`;\n\\";

TEST_F(RealOs, ArgumentsArriveUnchangedAndTheExitCodeComesBack) {
  const Args five = {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                     build_download_script(escape_single_quoted(kHostileUrl), "C:\\a b\\x.exe", "C:\\a b\\x.log")};
  for (const char* code : {"0", "1", "42"}) {
    set_env("QUORIN_STANDIN_EXIT_CODE", std::string(code));
    const auto exit = run_and_wait(os_, "powershell", five);
    ASSERT_TRUE(exit) << exit.error().message;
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

// Ending a started child ends it at once, and its end is still heard.
TEST_F(RealOs, TerminateEndsAStartedChild) {
  set_env("QUORIN_STANDIN_SLEEP_MS", std::string("600000"));
  auto child = os_.start_child("powershell", Args{"-NoProfile"});
  ASSERT_TRUE(child) << child.error().message;
  ASSERT_EQ(records(1).size(), 1u);
  testing::PollingLoop loop;
  std::optional<Result<ProcessExit>> exit;
  loop.watch_child((*child)->wait_target(), [&](Result<ProcessExit> e) { exit = std::move(e); });
  EXPECT_FALSE(loop.run_until([&] { return exit.has_value(); }, 300ms)) << "still sleeping";
  (*child)->terminate();
  ASSERT_TRUE(loop.run_until([&] { return exit.has_value(); }, 30s));
  ASSERT_TRUE(*exit);
#ifdef _WIN32
  EXPECT_EQ((*exit)->code, 1u);
#else
  EXPECT_EQ((*exit)->code, 128u + SIGKILL);
#endif
}

TEST_F(RealOs, UpdateRunsBothScriptsThroughPowerShell) {
  ASSERT_TRUE(install_and_wait("  " + kHostileUrl + ".msi ", os_, "CN=QUORIN"));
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
  auto result = install_and_wait("https://a/x.exe", os_, "CN=QUORIN");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("desktop update download failed; see "));
  const fs::path log(std::string(log_of(result.error().message)));
  EXPECT_EQ(log, *os_.temp_directory() / log.filename());
  EXPECT_TRUE(log.filename().string().starts_with("quorin-update-")) << log;
  EXPECT_EQ(log.extension(), ".log");

  // A new update in the same second would find its names taken.
  fs::remove_all(dir_ / "tmp");
  fs::create_directories(dir_ / "tmp");
  set_env("QUORIN_STANDIN_EXIT_CODE", std::nullopt);
  set_env("QUORIN_STANDIN_SLEEP_MS", std::string("600000"));
  result = install_and_wait("https://a/x.exe", os_, "CN=QUORIN", 100ms);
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
  const auto result = install_and_wait("https://a/x.exe", os_, "CN=QUORIN");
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
    const auto result = run_and_wait(os_, "powershell", Args{"-NoProfile"});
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
  const auto run = run_and_wait(os_, "powershell", Args{std::string("a\0b", 3)});
  ASSERT_FALSE(run);
  const auto detached = os_.start_detached("powershell", Args{std::string("a\0b", 3)});
  ASSERT_FALSE(detached);
#ifndef _WIN32
  EXPECT_EQ(run.error().message, "Invalid argument (os error 22)");
  EXPECT_EQ(detached.error().message, "Invalid argument (os error 22)");
#endif
  EXPECT_FALSE(fs::exists(record_path()));
}

TEST_F(RealOs, CreateFileWritesANewFileExactlyAndNeverAnExistingOne) {
  const std::string long_text(1 << 20, 'x');
  int n = 0;
  for (const std::string& bytes : {long_text, std::string("\xEF\xBB\xBFshort\n"), std::string()}) {
    const fs::path path = dir_ / "tmp" / ("file-" + std::to_string(++n) + ".ps1");
    ASSERT_TRUE(os_.create_file(path, bytes));
    EXPECT_EQ(read_file(path), bytes);
    // A second creation under the same name neither truncates nor appends.
    const auto again = os_.create_file(path, "other");
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().message.ends_with(" (os error " + std::to_string(kFileExists) + ")"))
        << again.error().message;
    EXPECT_EQ(read_file(path), bytes);
#ifndef _WIN32
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, ::geteuid());
#endif
  }
  const auto missing = os_.create_file(dir_ / "no such dir" / "file.ps1", "x");
  ASSERT_FALSE(missing);
#ifndef _WIN32
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
#endif
}

#ifndef _WIN32
// What another local user can leave under a name they can predict: each is
// refused without being opened, and is left exactly as it was.
TEST_F(RealOs, CreateFileRefusesWhatOthersPlantUnderTheName) {
  for (const Plant& plant : plants()) {
    const fs::path path = dir_ / "tmp" / ("planted-" + plant.name);
    const Planted planted = plant.make(path, dir_ / ("target-" + plant.name));
    const auto result = os_.create_file(path, "payload");
    ASSERT_FALSE(result) << plant.name;
    EXPECT_EQ(result.error().message, "File exists (os error 17)") << plant.name;
    planted.expect_untouched(plant.name);
  }
}

// The same through the update command: whatever is planted under the
// names an update would take, it never writes into or runs; it goes ahead
// under the next free names, all three alike.
TEST_F(RealOs, UpdateNeverWritesIntoOrRunsPlantedFiles) {
  for (const char* extension : {".exe", ".log", ".ps1"}) {
    for (const Plant& plant : plants()) {
      const std::string label = std::string(extension) + " " + plant.name;
      fs::remove_all(dir_ / "tmp");
      fs::create_directories(dir_ / "tmp");
      fs::remove(record_path());
      // Every stamp the command could read while this runs.
      const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
      std::vector<Planted> planted;
      for (auto stamp = now - 1; stamp <= now + 30; ++stamp) {
        planted.push_back(plant.make(dir_ / "tmp" / ("quorin-update-" + std::to_string(stamp) + extension),
                                     dir_ / ("target-" + std::to_string(stamp))));
      }
      const auto result = install_and_wait("https://a/x.exe", os_, "CN=QUORIN");
      ASSERT_TRUE(result) << label << ": " << result.error().message;
      const std::vector<Args> recorded = records(2);
      ASSERT_EQ(recorded.size(), 2u) << label;
      const std::string script = recorded[1].back();
      EXPECT_TRUE(script.ends_with("-2.ps1")) << label << ": " << script;
      const std::string stem = script.substr(0, script.size() - 4);
      for (const char* own : {".exe", ".log", ".ps1"}) {
        struct stat info {};
        ASSERT_EQ(::lstat((stem + own).c_str(), &info), 0) << label << own;
        EXPECT_TRUE(S_ISREG(info.st_mode)) << label << own;
        EXPECT_EQ(info.st_uid, ::geteuid()) << label << own;
      }
      for (const Planted& p : planted) p.expect_untouched(label);
    }
  }
}

TEST_F(RealOs, WithoutTmpdirTemporaryFilesGoToAPrivateDirectory) {
  set_env("TMPDIR", std::nullopt);
  const fs::path runtime = dir_ / "runtime";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  set_env("XDG_RUNTIME_DIR", path_text(runtime));
  EXPECT_EQ(os_.temp_directory(), runtime);

  // A runtime directory others may write to is not used, nor is a missing one:
  // then it is a directory of ours under /tmp that only this user can enter.
  const fs::path shared = dir_ / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all, fs::perm_options::replace);
  const fs::path ours = "/tmp/quorin-" + std::to_string(::geteuid());
  for (const std::optional<std::string>& runtime_dir : {std::optional(path_text(shared)), std::optional<std::string>()}) {
    set_env("XDG_RUNTIME_DIR", runtime_dir);
    EXPECT_EQ(os_.temp_directory(), ours);
    struct stat info {};
    ASSERT_EQ(::lstat(ours.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
  }
}
#endif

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
