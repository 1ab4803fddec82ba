// The window shell on Win32: the message loop on the main thread, the
// services plug-ins use (handle watches, timers), and the platform side of
// the app core. Each window is a Win32Window (window_win32.cpp).
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/win_handle.h"
#include "shell/app_core.h"
#include "shell/win32/webview2_runtime.h"
#include "shell/win32/window_win32.h"

namespace quorin {
namespace {

using win32::this_module;

constexpr wchar_t kDispatcherClass[] = L"quorin-desktop-dispatcher";
// The executable's application icon (its icon group resource).
constexpr WORD kApplicationIconResource = 32512;
constexpr UINT kReadyMessage = WM_APP + 1;

// Per-monitor v2 keeps the client area sharp and sized for the monitor it is
// on, and has Windows send WM_DPICHANGED with a rectangle scaled for the new
// monitor. It exists from Windows 10 1703, so it is looked up by name; where
// it is missing the process stays at the system's scaling.
// https://learn.microsoft.com/en-us/windows/win32/hidpi/high-dpi-desktop-application-development-on-windows
void become_per_monitor_dpi_aware() {
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return;
  const auto set_context = module_function<SetContext>(user32, "SetProcessDpiAwarenessContext");
  if (set_context != nullptr) set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

class Win32App final : public AppCore {
 public:
  using AppCore::AppCore;
  ~Win32App() override {
    close_windows();
    dispatcher_.reset();
    if (com_initialized_) ::CoUninitialize();
  }

  // The callback runs on the main thread whenever the handle is signalled.
  WatchId watch_readable(Waitable waitable, std::function<bool()> on_readable) override {
    HANDLE handle = waitable.handle();
    // The loop waits on the message queue and on every watched handle at once.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || watches_.size() >= MAXIMUM_WAIT_OBJECTS - 1) return 0;
    watches_[++last_watch_] = Watch{handle, std::move(on_readable)};
    return last_watch_;
  }
  void unwatch(WatchId id) override {
    watches_.erase(id);
    if (timers_.erase(id) != 0) ::KillTimer(dispatcher_.get(), static_cast<UINT_PTR>(id));
  }

  // The process handle joins the loop's waits; once it is signalled the exit
  // code is read and the watch ends.
  WatchId watch_child(std::intptr_t target, std::function<void(Result<ProcessExit>)> on_exit) override {
    HANDLE process = reinterpret_cast<HANDLE>(target);
    if (process == nullptr || process == INVALID_HANDLE_VALUE || watches_.size() >= MAXIMUM_WAIT_OBJECTS - 1) return 0;
    watches_[++last_watch_] = Watch{process, [process, on_exit = std::move(on_exit)] {
                                      DWORD code = 0;
                                      if (::GetExitCodeProcess(process, &code)) {
                                        on_exit(ProcessExit{.code = code});
                                      } else {
                                        on_exit(std::unexpected(os_error(static_cast<int>(::GetLastError()))));
                                      }
                                      return false;
                                    }};
    return last_watch_;
  }

  // WM_TIMER on the loop's own window, numbered like the watches.
  WatchId add_timer(std::chrono::milliseconds interval, std::function<bool()> on_tick) override {
    const auto milliseconds = std::clamp<std::chrono::milliseconds::rep>(interval.count(), USER_TIMER_MINIMUM,
                                                                          USER_TIMER_MAXIMUM);
    const WatchId id = ++last_watch_;
    if (::SetTimer(dispatcher_.get(), static_cast<UINT_PTR>(id), static_cast<UINT>(milliseconds), nullptr) == 0) {
      return 0;
    }
    timers_[id] = std::move(on_tick);
    return id;
  }

 private:
  struct Watch {
    HANDLE handle;
    std::function<bool()> callback;
  };

  Result<void> prepare_loop() override {
    // Before any window, the message window of a plug-in included.
    become_per_monitor_dpi_aware();
    // WebView2 and the shell's own dialogs expect a single-threaded apartment.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(com)) return fail("cannot initialise COM: " + os_error_text(HRESULT_CODE(com)));
    com_initialized_ = true;
    if (auto registered = register_classes(); !registered) return registered;

    // The event loop's own window: the ready event and other tasks for the
    // main thread arrive here.
    HWND dispatcher = ::CreateWindowExW(0, kDispatcherClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        this_module(), this);
    if (dispatcher == nullptr) return std::unexpected(os_error(static_cast<int>(::GetLastError())));
    dispatcher_.reset(dispatcher);
    return {};
  }

  void post_ready() override { ::PostMessageW(dispatcher_.get(), kReadyMessage, 0, 0); }
  int run_loop() override { return loop(); }
  void quit_loop(int status) override { ::PostQuitMessage(status); }

  Result<void> prepare_windows(bool any) override {
    if (!any) return {};
    // The WebView2 runtime is a precondition of every window, checked before
    // the first exists so that the user sees the dialog and no empty frame.
    // WEBVIEW2_BROWSER_EXECUTABLE_FOLDER would be set here for a fixed
    // runtime; the system-installed runtime needs nothing, so the variable
    // stays as the process inherited it.
    return win32::require_webview2_runtime();
  }

  std::unique_ptr<Window> new_window(const WindowSettings& settings) override {
    return std::make_unique<win32::Win32Window>(*this, settings);
  }
  Result<void> open_window(Window& window) override { return static_cast<win32::Win32Window&>(window).create(); }

  Result<void> register_classes() {
    WNDCLASSEXW main_class{};
    main_class.cbSize = sizeof main_class;
    main_class.style = CS_HREDRAW | CS_VREDRAW;
    main_class.lpfnWndProc = win32::Win32Window::window_proc;
    main_class.hInstance = this_module();
    main_class.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
    main_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    main_class.lpszClassName = win32::kWindowClass;
    // Until the setup hook sets the window's icon, the executable's own.
    main_class.hIcon = ::LoadIconW(this_module(), MAKEINTRESOURCEW(kApplicationIconResource));
    main_class.hIconSm = static_cast<HICON>(::LoadImageW(this_module(), MAKEINTRESOURCEW(kApplicationIconResource),
                                                         IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                                         ::GetSystemMetrics(SM_CYSMICON), 0));
    if (!::RegisterClassExW(&main_class)) return std::unexpected(os_error(static_cast<int>(::GetLastError())));

    WNDCLASSEXW dispatcher_class{};
    dispatcher_class.cbSize = sizeof dispatcher_class;
    dispatcher_class.lpfnWndProc = dispatcher_proc;
    dispatcher_class.hInstance = this_module();
    dispatcher_class.lpszClassName = kDispatcherClass;
    if (!::RegisterClassExW(&dispatcher_class)) return std::unexpected(os_error(static_cast<int>(::GetLastError())));
    return {};
  }

  static LRESULT CALLBACK dispatcher_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (message == kReadyMessage) {
      reinterpret_cast<Win32App*>(::GetWindowLongPtrW(window, GWLP_USERDATA))->ready();
      return 0;
    } else if (message == WM_TIMER) {
      reinterpret_cast<Win32App*>(::GetWindowLongPtrW(window, GWLP_USERDATA))->on_timer(static_cast<WatchId>(wparam));
      return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  void on_timer(WatchId id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    // The callback may end this timer or others; run a copy.
    auto callback = it->second;
    if (!callback()) unwatch(id);
  }

  // Messages and watched handles on the main thread until WM_QUIT.
  int loop() {
    while (true) {
      std::vector<HANDLE> handles;
      std::vector<WatchId> ids;
      for (const auto& [id, watch] : watches_) {
        handles.push_back(watch.handle);
        ids.push_back(id);
      }
      const DWORD count = static_cast<DWORD>(handles.size());
      const DWORD woke = ::MsgWaitForMultipleObjectsEx(count, handles.data(), INFINITE, QS_ALLINPUT,
                                                        MWMO_INPUTAVAILABLE);
      if (woke < WAIT_OBJECT_0 + count) {
        const WatchId id = ids[woke - WAIT_OBJECT_0];
        auto it = watches_.find(id);
        if (it != watches_.end()) {
          // The callback may unwatch itself or others; run a copy.
          auto callback = it->second.callback;
          if (!callback()) watches_.erase(id);
        }
      } else if (woke == WAIT_FAILED) {
        // A handle closed while watched: drop watches whose handle is gone.
        std::erase_if(watches_, [](const auto& entry) {
          DWORD flags = 0;
          return !::GetHandleInformation(entry.second.handle, &flags);
        });
      }
      MSG message;
      while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) return static_cast<int>(message.wParam);
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
    }
  }

  bool com_initialized_ = false;
  unique_hwnd dispatcher_;
  std::map<WatchId, Watch> watches_;
  std::map<WatchId, std::function<bool()>> timers_;
  WatchId last_watch_ = 0;
};

}  // namespace

Result<int> AppBuilder::run(AppContext context) && {
  return AppCore::run_app(std::make_unique<Win32App>(std::move(context), std::move(handler_)), plugins_, setup_);
}

}  // namespace quorin
