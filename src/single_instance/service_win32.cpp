// The single-instance transport for Windows.
//
// The lock is the named mutex "{identifier}-sim", created with initial
// ownership by the main thread. The first instance keeps a hidden top-level
// window of class "{identifier}-sic" titled "{identifier}-siw"; a later
// instance finds it with FindWindowW and sends it the payload in a
// WM_COPYDATA message (dwData 1542, the payload with its terminating NUL).
// SendMessageW returns only after the first instance's window procedure, and
// so the activation callback, has returned. The names carry no "Global\"
// prefix: the mutex and the window search stay inside the logon session.
#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "base/win_handle.h"
#include "base/win_text.h"
#include "single_instance/service.h"

namespace quorin::single_instance {
namespace {

// Lives as the message window's user data from WM_CREATE to WM_DESTROY.
struct Receiver {
  InstanceTransport::PayloadHandler on_payload;
};

LRESULT CALLBACK message_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      return 0;
    }
    case WM_COPYDATA: {
      const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      auto* receiver = reinterpret_cast<Receiver*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
      if (copy == nullptr || receiver == nullptr) return TRUE;
      // The system copied exactly cbData bytes into this process; nothing past
      // them is ours to read, whatever the sender put (or left out) at the end.
      const auto payload = copydata_payload(copy->dwData, copy->cbData, copy->lpData);
      if (payload) receiver->on_payload(*payload);
      return TRUE;
    }
    case WM_DESTROY:
      delete reinterpret_cast<Receiver*>(::SetWindowLongPtrW(window, GWLP_USERDATA, 0));
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

class Win32Transport final : public InstanceTransport {
 public:
  ~Win32Transport() override { close_window(); }

  Result<Role> claim(App& app, const InstanceNames& names, PayloadHandler on_payload) override {
    (void)app;
    lock_name_ = widen(names.lock);
    class_name_ = widen(names.channel);
    window_title_ = widen(names.window);

    ::SetLastError(ERROR_SUCCESS);
    unique_kernel_handle mutex(::CreateMutexW(nullptr, TRUE, lock_name_.c_str()));
    const DWORD created = ::GetLastError();
    if (mutex && created == ERROR_ALREADY_EXISTS) {
      // Kept open until this process ends; it holds nothing (the owner is the
      // first instance), so there is nothing to release.
      later_mutex_ = std::move(mutex);
      return Role::Later;
    }
    // Any other outcome, failing to create the mutex included, makes this the
    // first instance.
    mutex_ = std::move(mutex);

    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = message_window_proc;
    window_class.hInstance = instance;
    window_class.lpszClassName = class_name_.c_str();
    if (!::RegisterClassExW(&window_class)) {
      const DWORD code = ::GetLastError();
      release_mutex();
      return std::unexpected(os_error(static_cast<int>(code)));
    }
    class_registered_ = true;

    auto receiver = std::make_unique<Receiver>(Receiver{std::move(on_payload)});
    HWND window = ::CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TRANSPARENT | WS_EX_LAYERED | WS_EX_TOOLWINDOW,
                                    class_name_.c_str(), window_title_.c_str(), 0, 0, 0, 0, 0, nullptr,
                                    nullptr, instance, receiver.get());
    if (window == nullptr) {
      const DWORD code = ::GetLastError();
      close_window();
      release_mutex();
      return std::unexpected(os_error(static_cast<int>(code)));
    }
    receiver.release();  // the window owns it now and frees it on WM_DESTROY
    window_.reset(window);
    // A zero-size, transparent, non-activating popup: "visible" for searches
    // that look only at visible windows, yet never shown and never focused.
    ::SetWindowLongPtrW(window, GWL_STYLE, static_cast<LONG_PTR>(WS_POPUP | WS_VISIBLE));
    return Role::First;
  }

  HandOver hand_over(std::string_view payload) override {
    HWND receiver = ::FindWindowW(class_name_.c_str(), window_title_.c_str());
    if (receiver == nullptr) return HandOver::NoReceiver;
    // Only the process that has the foreground may give it away; this one has
    // it while it starts, so the first instance may take it for its window.
    DWORD first_process = 0;
    ::GetWindowThreadProcessId(receiver, &first_process);
    if (first_process != 0) ::AllowSetForegroundWindow(first_process);

    if (payload.size() > MAXDWORD) return HandOver::NoReceiver;
    COPYDATASTRUCT copy{};
    copy.dwData = kActivationMark;
    copy.cbData = static_cast<DWORD>(payload.size());
    copy.lpData = const_cast<char*>(payload.data());
    // No time limit: a first instance busy in a long command answers when its
    // main thread next takes messages.
    // The receiver answers every activation with TRUE; 0 means the message
    // never reached it (the window went away, or a more privileged first
    // instance is closed to this process), so this one runs on by itself.
    const LRESULT answer = ::SendMessageW(receiver, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
    return answer != 0 ? HandOver::Delivered : HandOver::NoReceiver;
  }

  void release(App& app) override {
    (void)app;
    release_mutex();
    close_window();
  }

  std::string current_directory() override {
    std::wstring buffer(MAX_PATH + 1, L'\0');
    while (true) {
      const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
      if (length == 0) return {};
      if (length < buffer.size()) {
        buffer.resize(length);
        break;
      }
      buffer.resize(length);
    }
    return narrow_exact(buffer).value_or(std::string());
  }

  std::vector<std::string> arguments() override { return command_line(); }

 private:
  void release_mutex() {
    if (!mutex_) return;
    ::ReleaseMutex(mutex_.get());
    mutex_.reset();
  }

  void close_window() {
    window_.reset();
    if (class_registered_) {
      ::UnregisterClassW(class_name_.c_str(), ::GetModuleHandleW(nullptr));
      class_registered_ = false;
    }
  }

  std::wstring lock_name_, class_name_, window_title_;
  unique_kernel_handle mutex_;
  unique_kernel_handle later_mutex_;
  unique_hwnd window_;
  bool class_registered_ = false;
};

}  // namespace

std::unique_ptr<InstanceTransport> make_instance_transport() { return std::make_unique<Win32Transport>(); }

std::vector<std::string> command_line() {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (argv == nullptr) return args;
  for (int i = 0; i < count; ++i) args.push_back(narrow(argv[i]));
  ::LocalFree(argv);
  return args;
}

}  // namespace quorin::single_instance
