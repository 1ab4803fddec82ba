#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "base/os.h"
#include "base/win_error.h"
#include "base/win_handle.h"
#include "base/win_cmdline.h"
#include "base/win_text.h"

namespace quorin {
namespace {

std::unexpected<Error> fail_code(DWORD code) { return std::unexpected(os_error(static_cast<int>(code))); }
std::unexpected<Error> fail_last_error() { return fail_code(::GetLastError()); }

// Calls `get(buffer, size)`, a Win32 getter that returns the length written
// (without the terminator) or, when the buffer is too small, a larger value,
// and grows the buffer until the text fits.
template <class Getter>
Result<std::wstring> read_growing(Getter get, DWORD initial = MAX_PATH + 1) {
  std::wstring buffer(initial, L'\0');
  while (true) {
    const DWORD length = get(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return fail_last_error();
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(static_cast<std::size_t>(length) + 1);
  }
}

bool is_absolute_directory(std::wstring_view directory) {
  // "C:\dir" or a UNC path. "C:dir" and "\dir" depend on the current drive's
  // directory, and "dir" on the current directory: none of them is used.
  const bool drive = directory.size() >= 3 && directory[1] == L':' &&
                     (directory[2] == L'\\' || directory[2] == L'/');
  const bool unc = directory.size() >= 2 && (directory[0] == L'\\' || directory[0] == L'/') &&
                   (directory[1] == L'\\' || directory[1] == L'/');
  return drive || unc;
}

// Finds `name` (".exe" added when it has no extension) the way CreateProcess
// would without its first two places: the system directory, the Windows
// directory, then the absolute entries of PATH. The application's directory
// and the current directory are not searched, so a program dropped next to
// the application or into the directory it was started from is never run.
// https://learn.microsoft.com/en-us/windows/win32/api/processthreadsapi/nf-processthreadsapi-createprocessw
Result<std::wstring> find_program(std::string_view name) {
  if (name.empty() || name.find_first_of("\\/:") != std::string_view::npos) {
    return fail_code(ERROR_INVALID_PARAMETER);
  }
  std::wstring file = widen(name);
  if (file.find(L'.') == std::wstring::npos) file += L".exe";

  std::vector<std::wstring> directories;
  if (auto system = read_growing([](wchar_t* b, DWORD n) { return ::GetSystemDirectoryW(b, n); })) {
    directories.push_back(std::move(*system));
  }
  if (auto windows = read_growing([](wchar_t* b, DWORD n) { return ::GetWindowsDirectoryW(b, n); })) {
    directories.push_back(std::move(*windows));
  }
  if (auto path = read_growing([](wchar_t* b, DWORD n) { return ::GetEnvironmentVariableW(L"PATH", b, n); },
                               4096)) {
    std::wstring_view rest = *path;
    while (!rest.empty()) {
      const std::size_t semicolon = rest.find(L';');
      std::wstring entry(rest.substr(0, semicolon));
      rest = semicolon == std::wstring_view::npos ? std::wstring_view() : rest.substr(semicolon + 1);
      // Windows accepts PATH entries in double quotes, e.g. "C:\Program Files\x".
      std::erase(entry, L'"');
      if (is_absolute_directory(entry)) directories.push_back(std::move(entry));
    }
  }

  for (std::wstring& candidate : directories) {
    if (candidate.back() != L'\\' && candidate.back() != L'/') candidate += L'\\';
    candidate += file;
    const DWORD attributes = ::GetFileAttributesW(candidate.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return candidate;
    }
  }
  return fail_code(ERROR_FILE_NOT_FOUND);
}

bool usable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

// How a process is started: released at once, or watched by the event loop
// inside a job object of its own.
enum class Spawn { Detached, Watched };

struct Spawned {
  unique_kernel_handle process;
  unique_kernel_handle job;
};

// Starts the program with the inherited environment and standard handles, by
// its full path and with the arguments quoted so that the C runtime's
// splitting gives them back unchanged. No creation flag hides a window: a
// console program started from this GUI process gets a console of its own.
//
// A watched process runs in a job object that ends it, and whatever it starts,
// when the job's last handle closes: when the ChildProcess goes or this
// process ends in any way, so a download never outlives the window that asked
// for it. It is created suspended and joins the job before it runs a single
// instruction. Its console opens minimised without being activated
// (STARTF_USESHOWWINDOW, which a console takes for its window), so the
// shell's own window stays in front and keeps the keyboard; the console is on
// the taskbar for anyone who wants to read it.
// https://learn.microsoft.com/en-us/windows/win32/procthread/job-objects
// https://learn.microsoft.com/en-us/windows/win32/api/processthreadsapi/ns-processthreadsapi-startupinfow
Result<Spawned> spawn(std::string_view program, std::span<const std::string> args, Spawn kind) {
  const bool watched = kind == Spawn::Watched;
  auto path = find_program(program);
  if (!path) return std::unexpected(path.error());

  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(narrow(*path));
  argv.insert(argv.end(), args.begin(), args.end());
  const auto line = windows_command_line(argv);
  if (!line) return fail_code(ERROR_INVALID_PARAMETER);
  // CreateProcessW may write into the command line, so it must be a copy.
  std::wstring command_line = widen(*line);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // The standard handles are passed on only when this process has any: with
  // STARTF_USESTDHANDLES and none to give, a console child would write into
  // nothing instead of into its own console. They are duplicated as
  // inheritable because the originals need not be.
  const HANDLE process = ::GetCurrentProcess();
  const HANDLE standard[3] = {::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE),
                              ::GetStdHandle(STD_ERROR_HANDLE)};
  unique_kernel_handle inheritable[3];
  bool any_standard = false;
  for (int i = 0; i < 3; ++i) {
    HANDLE copy = nullptr;
    if (usable(standard[i]) &&
        ::DuplicateHandle(process, standard[i], process, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
      inheritable[i].reset(copy);
      any_standard = true;
    }
  }
  if (any_standard) {
    startup.dwFlags |= STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable[0].get();
    startup.hStdOutput = inheritable[1].get();
    startup.hStdError = inheritable[2].get();
  }

  Spawned spawned;
  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  if (watched) {
    spawned.job.reset(::CreateJobObjectW(nullptr, nullptr));
    if (!spawned.job) return fail_last_error();
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(spawned.job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      return fail_last_error();
    }
    flags |= CREATE_SUSPENDED;
    startup.dwFlags |= STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWMINNOACTIVE;
  }

  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(path->c_str(), command_line.data(), nullptr, nullptr, any_standard ? TRUE : FALSE, flags,
                        nullptr, nullptr, &startup, &info)) {
    return fail_last_error();
  }
  unique_kernel_handle thread(info.hThread);
  spawned.process.reset(info.hProcess);
  if (watched) {
    if (!::AssignProcessToJobObject(spawned.job.get(), info.hProcess)) {
      const DWORD error = ::GetLastError();
      ::TerminateProcess(info.hProcess, 1);
      return fail_code(error);
    }
    if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
      const DWORD error = ::GetLastError();
      ::TerminateJobObject(spawned.job.get(), 1);
      return fail_code(error);
    }
  }
  return spawned;
}

class Win32Child final : public ChildProcess {
 public:
  explicit Win32Child(Spawned spawned) : spawned_(std::move(spawned)) {}
  std::intptr_t wait_target() const override { return reinterpret_cast<std::intptr_t>(spawned_.process.get()); }
  void terminate() override { ::TerminateJobObject(spawned_.job.get(), 1); }

 private:
  Spawned spawned_;
};

class Win32OsServices final : public OsServices {
 public:
  std::chrono::system_clock::time_point system_time() override {
    return std::chrono::system_clock::now();
  }

  Result<std::filesystem::path> temp_directory() override {
    auto directory = read_growing([](wchar_t* b, DWORD n) { return ::GetTempPathW(n, b); });
    if (!directory) return std::unexpected(directory.error());
    return std::filesystem::path(std::move(*directory));
  }

  Result<std::filesystem::path> current_executable() override {
    // GetModuleFileNameW truncates silently (returning the buffer's size)
    // when the path does not fit, so the buffer grows until it does.
    std::wstring buffer(MAX_PATH, L'\0');
    while (true) {
      const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (length == 0) return fail_last_error();
      if (length < buffer.size()) {
        buffer.resize(length);
        return std::filesystem::path(std::move(buffer));
      }
      if (buffer.size() >= 65536) return fail_code(ERROR_INSUFFICIENT_BUFFER);
      buffer.resize(buffer.size() * 2);
    }
  }

  std::uint32_t process_id() override { return ::GetCurrentProcessId(); }

  Result<void> create_file(const std::filesystem::path& path, std::string_view bytes) override {
    // CREATE_NEW: never an existing name. FILE_FLAG_OPEN_REPARSE_POINT: a
    // link or junction under the name counts as existing rather than being
    // followed to create its target.
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail_last_error();
    unique_kernel_handle owner(file);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info)) return fail_last_error();
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        info.nNumberOfLinks != 1) {
      return fail_code(ERROR_FILE_EXISTS);
    }
    while (!bytes.empty()) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
      DWORD written = 0;
      if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return fail_last_error();
      bytes.remove_prefix(written);
    }
    if (!::CloseHandle(owner.release())) return fail_last_error();
    return {};
  }

  // Opened for its attributes only, which no sharing mode of the writer
  // refuses, so the size is the live one rather than the directory entry's.
  Result<std::uint64_t> file_size(const std::filesystem::path& path) override {
    unique_kernel_handle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!usable(file.get())) {
      file.release();
      return fail_last_error();
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) return fail_last_error();
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  Result<std::unique_ptr<ChildProcess>> start_child(std::string_view program,
                                                    std::span<const std::string> args) override {
    auto child = spawn(program, args, Spawn::Watched);
    if (!child) return std::unexpected(child.error());
    return std::make_unique<Win32Child>(std::move(*child));
  }

  Result<void> start_detached(std::string_view program, std::span<const std::string> args) override {
    // The process handle is closed on return: nothing here waits for it.
    auto child = spawn(program, args, Spawn::Detached);
    if (!child) return std::unexpected(child.error());
    return {};
  }
};

}  // namespace

// Without MB_ERR_INVALID_CHARS an ill-formed UTF-8 sequence becomes U+FFFD.
std::wstring widen(std::string_view utf8) {
  if (utf8.empty() || utf8.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int size = static_cast<int>(utf8.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), length);
  return out;
}

// Without WC_ERR_INVALID_CHARS an unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view utf16) {
  if (utf16.empty() || utf16.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int size = static_cast<int>(utf16.size());
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), length, nullptr, nullptr);
  return out;
}

std::optional<std::string> narrow_exact(std::wstring_view utf16) {
  if (utf16.empty()) return std::string();
  if (utf16.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const int size = static_cast<int>(utf16.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  if (length == 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), size, out.data(), length, nullptr, nullptr);
  return out;
}

// The Windows counterpart of error_posix.cpp: the system's message for a
// GetLastError() code, without the line break FormatMessageW ends it with.
std::string os_error_text(int code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message;
  if (length != 0 && buffer != nullptr) message.assign(buffer, length);
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
    message.pop_back();
  }
  const std::string text = message.empty() ? "Unknown error" : narrow(message);
  return text + " (os error " + std::to_string(code) + ")";
}

std::string hresult_message(HRESULT result) {
  if (HRESULT_FACILITY(result) == FACILITY_WIN32) return os_error_text(HRESULT_CODE(result));
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(result));
  return std::string("HRESULT ") + hex;
}

OsServices& current_os_services() {
  static Win32OsServices services;
  return services;
}

std::string path_text(const std::filesystem::path& path) { return narrow(path.native()); }

}  // namespace quorin
