#pragma once
// The operating-system services the program uses beyond the window shell,
// behind one interface so that the code using them can be tested with a fake
// and each platform supplies its own implementation (os_posix.cpp,
// os_win32.cpp). Failures carry the system's text: "{message} (os error N)".
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quorin {

// How a waited-for process ended.
struct ProcessExit {
  // The exit code (a DWORD on Windows; on POSIX 0 to 255, or 128 plus the
  // signal number when a signal ended the process).
  std::uint32_t code = 0;
};

// A process started for the event loop to wait for (App::watch_child). The
// object owns what the system gives for it; letting it go does not wait.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // What the loop waits on: the process id on POSIX (a child of this process
  // that nothing else reaps, leader of a process group of its own), the
  // process handle on Windows.
  virtual std::intptr_t wait_target() const = 0;
  // Ends the process and every process it has started, at once and without
  // waiting; the loop still hears its end.
  virtual void terminate() = 0;
};

class OsServices {
 public:
  virtual ~OsServices() = default;

  virtual std::chrono::system_clock::time_point system_time() = 0;
  // The current user's temporary directory. Where the system's is shared
  // between users (POSIX /tmp), a private one of this user's instead; see
  // os_posix.cpp.
  virtual Result<std::filesystem::path> temp_directory() = 0;
  // Full path of the running executable.
  virtual Result<std::filesystem::path> current_executable() = 0;
  virtual std::uint32_t process_id() = 0;
  // Creates `path` as a new file that only this user can use and writes
  // `bytes` exactly as given. Anything already under the name (a file, a
  // link, even a dangling one, a FIFO) is an error and is left as it is:
  // nothing is opened that someone else may have put there.
  virtual Result<void> create_file(const std::filesystem::path& path, std::string_view bytes) = 0;
  // Whether anything is under the name now (a dangling link counts), or the
  // system cannot tell. Only a hint for choosing a name: create_file still
  // refuses a name that is taken in the meantime.
  virtual bool name_taken(const std::filesystem::path& path);

  // The size of the file at `path` as the system sees it now, also while
  // another process is writing it.
  virtual Result<std::uint64_t> file_size(const std::filesystem::path& path);

  // `program` is a bare name ("powershell"). It is looked up in the system's
  // directories and PATH only, never in the current directory, and started
  // with `args` (UTF-8, args[0] excluded) and the inherited environment and
  // standard handles. The caller waits for it through the event loop. On
  // POSIX it leads a process group of its own; on Windows it runs in a job
  // object that ends it when the ChildProcess goes (or this process ends),
  // and its console window opens without taking the foreground.
  virtual Result<std::unique_ptr<ChildProcess>> start_child(std::string_view program,
                                                            std::span<const std::string> args) = 0;
  // Same lookup and start, but the process is released as soon as it has
  // started: nothing waits for it and it leaves nothing behind in this process.
  virtual Result<void> start_detached(std::string_view program, std::span<const std::string> args) = 0;
};

// The real services of the platform this program was built for.
OsServices& current_os_services();

// A path as UTF-8 text; parts that are not well-formed Unicode become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD, one per
// maximal subpart as the Unicode Standard recommends (chapter 3.9, "U+FFFD
// Substitution of Maximal Subparts").
std::string utf8_lossy(std::string_view bytes);

}  // namespace quorin
