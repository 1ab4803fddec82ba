#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

#include "base/fd.h"
#include "base/os.h"
#include "base/private_dir.h"

extern char** environ;

namespace quorin {
namespace {

std::unexpected<Error> fail_errno(int code) { return std::unexpected(os_error(code)); }

// Looks `name` up in PATH the way execvp does, except that an empty or a
// relative PATH element is skipped: both would resolve against the current
// directory, and a program must never be picked up from there.
Result<std::string> find_program(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return fail_errno(EINVAL);
  const char* path_variable = std::getenv("PATH");
  std::string_view path = path_variable ? path_variable : "";
  int error = ENOENT;
  while (true) {
    const std::size_t colon = path.find(':');
    const std::string_view directory = path.substr(0, colon);
    if (!directory.empty() && directory.front() == '/') {
      std::string candidate(directory);
      if (candidate.back() != '/') candidate.push_back('/');
      candidate.append(name);
      struct stat info {};
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        // As execvp does: a file found but not executable is reported if
        // nothing better turns up later in PATH.
        error = EACCES;
      }
    }
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return fail_errno(error);
}

[[noreturn]] void report_and_exit(int pipe_fd, int code) {
  // Async-signal-safe only: this runs in a child forked from a process that
  // may have other threads.
  const ssize_t ignored = ::write(pipe_fd, &code, sizeof code);
  (void)ignored;
  ::_exit(127);
}

Result<void> reap(pid_t pid, int* status) {
  while (::waitpid(pid, status, 0) < 0) {
    if (errno != EINTR) return fail_errno(errno);
  }
  return {};
}

// Starts `path` with `argv`. The exec error, if any, comes back through a
// close-on-exec pipe: it reads end-of-file once the exec has succeeded, or the
// child's errno when it failed, so a missing program is reported here
// rather than as an exit code.
//
// A detached child is started through an intermediate process that exits at
// once and is reaped here; the program itself is then a child of init (or of
// the session's subreaper), which reaps it, so no zombie is left behind and
// nothing has to wait for it. It also gets a session of its own, so the end of
// this program's terminal session does not take it along.
//
// A watched child leads a process group of its own, so that ending the group
// also ends whatever it has started. Both sides set the group, so it is in
// place before either goes on.
enum class Spawn { Watched, Detached };

Result<pid_t> spawn(const std::string& path, std::span<const std::string> args, Spawn kind) {
  const bool detached = kind == Spawn::Detached;
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail_errno(errno);
  unique_fd read_end(fds[0]);
  unique_fd write_end(fds[1]);
  char** const envp = environ;

  const pid_t pid = ::fork();
  if (pid < 0) return fail_errno(errno);
  if (pid == 0) {
    if (detached) {
      const pid_t grandchild = ::fork();
      if (grandchild < 0) report_and_exit(write_end.get(), errno);
      if (grandchild > 0) ::_exit(0);
      ::setsid();
    } else {
      ::setpgid(0, 0);
    }
    ::execve(path.c_str(), argv.data(), envp);
    report_and_exit(write_end.get(), errno);
  }
  if (!detached) ::setpgid(pid, pid);
  write_end.reset();

  int child_error = 0;
  std::size_t received = 0;
  while (received < sizeof child_error) {
    const ssize_t n = ::read(read_end.get(), reinterpret_cast<char*>(&child_error) + received,
                             sizeof child_error - received);
    if (n > 0) {
      received += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  if (detached || received == sizeof child_error) {
    int status = 0;
    if (auto reaped = reap(pid, &status); !reaped) return std::unexpected(reaped.error());
  }
  if (received == sizeof child_error) return fail_errno(child_error);
  return pid;
}

// The process group that a watched child leads. Signalling it is safe while
// the leader has not been reaped: until then its id names no other group.
class PosixChild final : public ChildProcess {
 public:
  explicit PosixChild(pid_t pid) : pid_(pid) {}
  std::intptr_t wait_target() const override { return pid_; }
  void terminate() override { ::kill(-pid_, SIGKILL); }

 private:
  pid_t pid_;
};

Result<std::vector<std::string>> argument_vector(std::string_view program,
                                                 std::span<const std::string> args) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.emplace_back(program);
  for (const std::string& arg : args) {
    // A C string cannot carry a NUL; cutting the argument short would pass a
    // different value than the caller's.
    if (arg.find('\0') != std::string::npos) return fail_errno(EINVAL);
    argv.push_back(arg);
  }
  return argv;
}

class PosixOsServices final : public OsServices {
 public:
  std::chrono::system_clock::time_point system_time() override {
    return std::chrono::system_clock::now();
  }

  // TMPDIR when the user has set one. Otherwise not the shared /tmp, where
  // another local user could plant a file or a FIFO under a name predictable
  // from the clock, but the user's runtime directory, or a directory of ours
  // that only this user can enter.
  Result<std::filesystem::path> temp_directory() override {
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr && tmpdir[0] != '\0') {
      std::error_code error;
      std::filesystem::path directory = std::filesystem::temp_directory_path(error);
      if (error) return fail_errno(error.value());
      return directory;
    }
    auto directory = resolve_runtime_dir(std::getenv("XDG_RUNTIME_DIR"), kPrivateDirBase);
    if (!directory) return std::unexpected(directory.error());
    return std::filesystem::path(*directory);
  }

  Result<std::filesystem::path> current_executable() override {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail_errno(error.value());
    return path;
  }

  std::uint32_t process_id() override { return static_cast<std::uint32_t>(::getpid()); }

  Result<void> create_file(const std::filesystem::path& path, std::string_view bytes) override {
    // O_EXCL: never an existing name; with O_CREAT it also refuses a link,
    // dangling or not, so a planted FIFO is never opened (and never blocks).
    // 0600: the files written here are scripts and installers that this
    // user's processes run; no one else needs them.
    unique_fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return fail_errno(errno);
    // What was created must be a plain file of this user's; anything else
    // means the file system is not doing what the flags ask.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail_errno(errno);
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1) return fail_errno(EEXIST);
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail_errno(errno);
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // Some file systems report a failed write only at close.
    if (::close(fd.release()) != 0 && errno != EINTR) return fail_errno(errno);
    return {};
  }

  Result<std::unique_ptr<ChildProcess>> start_child(std::string_view program,
                                                    std::span<const std::string> args) override {
    auto argv = argument_vector(program, args);
    if (!argv) return std::unexpected(argv.error());
    auto path = find_program(program);
    if (!path) return std::unexpected(path.error());
    auto pid = spawn(*path, *argv, Spawn::Watched);
    if (!pid) return std::unexpected(pid.error());
    return std::make_unique<PosixChild>(*pid);
  }

  Result<void> start_detached(std::string_view program, std::span<const std::string> args) override {
    auto argv = argument_vector(program, args);
    if (!argv) return std::unexpected(argv.error());
    auto path = find_program(program);
    if (!path) return std::unexpected(path.error());
    auto pid = spawn(*path, *argv, Spawn::Detached);
    if (!pid) return std::unexpected(pid.error());
    return {};
  }
};

}  // namespace

OsServices& current_os_services() {
  static PosixOsServices services;
  return services;
}

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace quorin
