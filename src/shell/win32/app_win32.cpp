// The window shell on Win32: one frameless top-level window per configured
// window, the message loop on the main thread, and the services plug-ins use.
// The WebView2 host attaches to each window at the one place marked below.
#include <windows.h>
#include <dwmapi.h>
#include <objbase.h>
#include <windowsx.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/win_handle.h"
#include "base/win_text.h"
#include "shell/app.h"
#include "shell/win32/page_host.h"
#include "shell/win32/status_notice_win32.h"
#include "shell/win32/webview2_runtime.h"

namespace quorin {
namespace {

constexpr std::string_view kSendFailed = "runtime error: failed to send message to the webview";
constexpr std::string_view kBadIcon = "runtime error: icon data does not match its size";
constexpr int kFatalExitStatus = 101;

constexpr wchar_t kWindowClass[] = L"quorin-desktop-window";
constexpr wchar_t kDispatcherClass[] = L"quorin-desktop-dispatcher";
// The executable's application icon (its icon group resource).
constexpr WORD kApplicationIconResource = 32512;
constexpr UINT kReadyMessage = WM_APP + 1;
constexpr UINT kDesignDpi = USER_DEFAULT_SCREEN_DPI;
// How far from a corner along the resize band a press resizes diagonally.
constexpr int kResizeCornerLength = 16;

HINSTANCE this_module() { return ::GetModuleHandleW(nullptr); }

int scale(double length, UINT dpi) { return ::MulDiv(static_cast<int>(length + 0.5), static_cast<int>(dpi), kDesignDpi); }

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

// RGBA rows top to bottom, as IconImage holds them, into an icon of the same size.
unique_hicon icon_from_rgba(const IconImage& image) {
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(image.width);
  header.bV5Height = -static_cast<LONG>(image.height);  // negative: top-down rows
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  HBITMAP color = ::CreateDIBSection(screen, reinterpret_cast<const BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                     &bits, nullptr, 0);
  ::ReleaseDC(nullptr, screen);
  if (color == nullptr) return {};
  auto* out = static_cast<std::uint8_t*>(bits);
  const std::uint8_t* in = image.rgba.data();
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    out[i + 0] = in[i + 2];
    out[i + 1] = in[i + 1];
    out[i + 2] = in[i + 0];
    out[i + 3] = in[i + 3];
  }
  // With a 32-bit colour bitmap the alpha channel decides; the mask is unused.
  HBITMAP mask = ::CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmMask = mask;
  info.hbmColor = color;
  unique_hicon icon(mask != nullptr ? ::CreateIconIndirect(&info) : nullptr);
  if (mask != nullptr) ::DeleteObject(mask);
  ::DeleteObject(color);
  return icon;
}

class Win32App;

class Win32Window final : public Window {
 public:
  Win32Window(Win32App& app, const WindowSettings& settings) : app_(app), settings_(settings) {}
  ~Win32Window() override {
    page_.reset();
    if (window_ == nullptr) return;
    // Torn down by the app itself: no destruction report back to it.
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }

  Result<void> create();

  const std::string& label() const override { return settings_.label; }
  Result<void> minimize() override;
  Result<void> maximize() override;
  Result<void> unmaximize() override;
  Result<bool> is_maximized() override;
  Result<void> unminimize() override;
  Result<void> show() override;
  Result<void> set_focus() override;
  Result<void> request_close() override;
  Result<void> set_icon(const IconImage& icon) override;
  void show_status(StatusKind kind, const std::string& text) override {
    if (window_ == nullptr) return;
    if (!status_) status_ = std::make_unique<win32::StatusNotice>(window_);
    status_->show(kind == StatusKind::Failed, text);
  }
  void clear_status() override {
    if (status_) status_->clear();
  }
  Result<void> navigate(const std::string& address) override;

  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  bool frameless() const { return !settings_.decorations; }
  LRESULT hit_test(LPARAM lparam) const;
  void size_changed(WPARAM kind);
  void limit_size(MINMAXINFO& limits) const;
  // The window's outer size for a client area of `size` logical pixels.
  SIZE outer_size(const Size& size, UINT dpi) const;
  void extend_frame_for_shadow();

  Win32App& app_;
  WindowSettings settings_;
  HWND window_ = nullptr;
  std::unique_ptr<win32::PageHost> page_;  // gone before the window is  // destroyed by the system on close; cleared on WM_NCDESTROY
  std::unique_ptr<win32::StatusNotice> status_;  // a child window: goes with the window
  DWORD style_ = 0;
  DWORD ex_style_ = 0;
  // The shell's own record of the maximised state. Requests update it at once;
  // while one is outstanding, size reports that disagree with it are steps on
  // the way (X11 window managers under Wine answer asynchronously) and are not
  // taken.
  bool maximized_ = false;
  bool maximize_pending_ = false;
  unique_hicon big_icon_, small_icon_;
};

class Win32App final : public App {
 public:
  Win32App(AppContext context, CommandHandler handler)
      : context_(std::move(context)), handler_(std::move(handler)) {}
  ~Win32App() override {
    windows_.clear();
    retired_.clear();
    dispatcher_.reset();
    if (com_initialized_) ::CoUninitialize();
  }

  Window* get_window(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }
  const AppContext& context() const override { return context_; }

  // On Windows `fd` carries a waitable kernel handle (HandleToLong, which
  // keeps every handle value: https://learn.microsoft.com/en-us/windows/win32/winprog64/interprocess-communication),
  // and the callback runs on the main thread whenever the handle is signalled.
  WatchId watch_readable(int fd, std::function<bool()> on_readable) override {
    HANDLE handle = ::LongToHandle(fd);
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

  [[noreturn]] void exit_process(int status) override {
    std::fflush(nullptr);
    std::exit(status);
  }

  bool loop_running() const { return running_; }
  const CommandHandler& handler() const { return handler_; }

  Result<void> build(std::vector<std::unique_ptr<Plugin>>& plugins) {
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

    plugins_ = &plugins;
    for (auto& plugin : plugins) {
      if (auto result = plugin->initialize(*this); !result) return result;
    }
    return {};
  }

  int run(const SetupHook& setup) {
    setup_ = &setup;
    ::PostMessageW(dispatcher_.get(), kReadyMessage, 0, 0);
    running_ = true;
    const int status = loop();
    running_ = false;
    for (auto& plugin : *plugins_) plugin->on_exit(*this);
    return status;
  }

  void window_destroyed(const std::string& label) {
    // The window object may be the caller's `this`: kept alive until the
    // window procedure has returned.
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    retired_.push_back(std::move(it->second));
    windows_.erase(it);
    // The last window gone is the exit request; the program never turns it down.
    if (windows_.empty()) ::PostQuitMessage(0);
  }

 private:
  struct Watch {
    HANDLE handle;
    std::function<bool()> callback;
  };

  Result<void> register_classes() {
    WNDCLASSEXW main_class{};
    main_class.cbSize = sizeof main_class;
    main_class.style = CS_HREDRAW | CS_VREDRAW;
    main_class.lpfnWndProc = Win32Window::window_proc;
    main_class.hInstance = this_module();
    main_class.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
    main_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    main_class.lpszClassName = kWindowClass;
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
      reinterpret_cast<Win32App*>(::GetWindowLongPtrW(window, GWLP_USERDATA))->on_ready();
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

  void on_ready() {
    auto ready = create_windows();
    if (ready && *setup_) ready = (*setup_)(*this);
    if (!ready) {
      std::fprintf(stderr, "Failed to setup app: %s\n", ready.error().message.c_str());
      std::fflush(nullptr);
      std::exit(kFatalExitStatus);
    }
  }

  Result<void> create_windows() {
    bool any = false;
    for (const auto& settings : context_.config.windows) any = any || settings.create;
    if (!any) return {};
    // The WebView2 runtime is a precondition of every window, checked before
    // the first exists so that the user sees the dialog and no empty frame.
    if (auto runtime = win32::require_webview2_runtime(); !runtime) return runtime;
    // WEBVIEW2_BROWSER_EXECUTABLE_FOLDER would be set here for a fixed
    // runtime; the system-installed runtime needs nothing, so the variable
    // stays as the process inherited it.
    for (const auto& settings : context_.config.windows) {
      if (!settings.create) continue;
      auto window = std::make_unique<Win32Window>(*this, settings);
      Win32Window* created = window.get();
      windows_[settings.label] = std::move(window);
      if (auto result = created->create(); !result) return result;
    }
    return {};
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

  AppContext context_;
  CommandHandler handler_;
  std::vector<std::unique_ptr<Plugin>>* plugins_ = nullptr;
  const SetupHook* setup_ = nullptr;
  bool com_initialized_ = false;
  bool running_ = false;
  unique_hwnd dispatcher_;
  std::map<WatchId, Watch> watches_;
  std::map<WatchId, std::function<bool()>> timers_;
  WatchId last_watch_ = 0;
  std::map<std::string, std::unique_ptr<Win32Window>> windows_;
  std::vector<std::unique_ptr<Win32Window>> retired_;
};

Result<void> Win32Window::create() {
  const WindowSettings& s = settings_;
  style_ = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  // Without a frame the window keeps the caption and sizing styles anyway:
  // they give it the system's resize edges, Aero snap, the minimise and
  // maximise animations, maximising to the work area, and DWM's shadow. The
  // frame itself is removed in WM_NCCALCSIZE.
  if (!s.resizable) style_ &= ~static_cast<DWORD>(WS_THICKFRAME);
  if (!s.maximizable) style_ &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
  if (!s.minimizable) style_ &= ~static_cast<DWORD>(WS_MINIMIZEBOX);
  if (s.always_on_top) ex_style_ |= WS_EX_TOPMOST;
  if (s.skip_taskbar) ex_style_ |= WS_EX_TOOLWINDOW;

  const std::wstring title = widen(s.title);
  HWND window = ::CreateWindowExW(ex_style_, kWindowClass, title.c_str(), style_, CW_USEDEFAULT, CW_USEDEFAULT,
                                  scale(s.width, kDesignDpi), scale(s.height, kDesignDpi), nullptr, nullptr,
                                  this_module(), this);
  if (window == nullptr) return std::unexpected(os_error(static_cast<int>(::GetLastError())));

  // The configured size is the client area at the scaling of the monitor the
  // system placed the window on.
  const UINT dpi = ::GetDpiForWindow(window);
  const SIZE outer = outer_size({s.width, s.height}, dpi);
  RECT placed{};
  ::GetWindowRect(window, &placed);
  POINT origin{placed.left, placed.top};
  if (s.position) {
    origin = {scale(s.position->x, dpi), scale(s.position->y, dpi)};
  } else if (s.center) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    origin = {monitor.rcWork.left + (monitor.rcWork.right - monitor.rcWork.left - outer.cx) / 2,
              monitor.rcWork.top + (monitor.rcWork.bottom - monitor.rcWork.top - outer.cy) / 2};
  }
  ::SetWindowPos(window, nullptr, origin.x, origin.y, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  if (!s.closable) ::EnableMenuItem(::GetSystemMenu(window, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);

  // The page: the WebView2 host creates its controller over the client area
  // and opens the configured address once the runtime answers, through the
  // message loop.
  page_ = win32::attach_page_host({.window = window,
                                   .context = &app_.context(),
                                   .settings = &settings_,
                                   .shell_window = this,
                                   .handler = &app_.handler(),
                                   .fatal = [](const Error& error) {
                                     std::fprintf(stderr, "Failed to setup app: %s\n", error.message.c_str());
                                     std::fflush(nullptr);
                                     std::exit(kFatalExitStatus);
                                   }});

  if (s.visible) {
    if (s.maximized) {
      maximized_ = true;
      ::ShowWindow(window, SW_SHOWMAXIMIZED);
    } else {
      ::ShowWindow(window, s.focus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE);
    }
    if (s.focus) ::SetForegroundWindow(window);
  }
  return {};
}

SIZE Win32Window::outer_size(const Size& size, UINT dpi) const {
  RECT rect{0, 0, scale(size.width, dpi), scale(size.height, dpi)};
  if (!frameless()) ::AdjustWindowRectExForDpi(&rect, style_, FALSE, ex_style_, dpi);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

LRESULT CALLBACK Win32Window::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<Win32Window*>(reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->window_ = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Win32Window*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

LRESULT Win32Window::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  HWND window = window_;
  switch (message) {
    case WM_CREATE:
      extend_frame_for_shadow();
      break;
    case WM_DWMCOMPOSITIONCHANGED:
      extend_frame_for_shadow();
      break;
    case WM_NCCALCSIZE:
      // The whole window is client area: 0 leaves the proposed window
      // rectangle as the client rectangle, both at creation (wParam FALSE)
      // and on every later change. A maximised window whose frame would hang
      // over the monitor's edges gets the work area instead, which keeps the
      // taskbar visible. https://learn.microsoft.com/en-us/windows/win32/winmsg/wm-nccalcsize
      if (frameless()) {
        if (wparam == TRUE && ::IsZoomed(window)) {
          auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
          MONITORINFO monitor{};
          monitor.cbSize = sizeof monitor;
          if (::GetMonitorInfoW(::MonitorFromRect(&params->rgrc[0], MONITOR_DEFAULTTONEAREST), &monitor)) {
            params->rgrc[0] = monitor.rcWork;
          }
        }
        return 0;
      }
      break;
    case WM_NCHITTEST:
      // The shell's title strip over a foreign page is the caption, with or
      // without a system frame; it lies clear of the resize band.
      if (page_ && page_->caption_at({GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)})) return HTCAPTION;
      if (frameless()) return hit_test(lparam);
      break;
    case WM_ERASEBKGND:
      // Where the page leaves the client area uncovered it shows its own colour.
      if (const auto colour = page_ ? page_->background() : std::nullopt) {
        RECT client{};
        ::GetClientRect(window, &client);
        HBRUSH brush = ::CreateSolidBrush(*colour);
        ::FillRect(reinterpret_cast<HDC>(wparam), &client, brush);
        ::DeleteObject(brush);
        return 1;
      }
      break;
    case WM_GETMINMAXINFO:
      limit_size(*reinterpret_cast<MINMAXINFO*>(lparam));
      return 0;
    case WM_DPICHANGED: {
      // Windows suggests the rectangle that keeps the client area's logical
      // size on the new monitor.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      size_changed(wparam);
      if (page_) page_->resize();
      if (status_) status_->place();
      break;
    case WM_MOVE:
      if (page_) page_->moved();
      break;
    case WM_SETFOCUS:
      // The window itself takes no keys: they belong to the page.
      if (page_) page_->focus();
      return 0;
    case WM_DESTROY:
      // The controller goes while the window it draws into still exists.
      page_.reset();
      status_.reset();
      break;
    case WM_NCDESTROY: {
      window_ = nullptr;
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      const LRESULT result = ::DefWindowProcW(window, message, wparam, lparam);
      app_.window_destroyed(settings_.label);
      return result;
    }
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

void Win32Window::extend_frame_for_shadow() {
  if (!frameless()) return;
  // DWM draws a frameless window's shadow only when the frame reaches into
  // the client area; one pixel at the top is enough and stays invisible.
  // https://learn.microsoft.com/en-us/windows/win32/api/dwmapi/nf-dwmapi-dwmextendframeintoclientarea
  const MARGINS margins = settings_.shadow ? MARGINS{0, 0, 1, 0} : MARGINS{0, 0, 0, 0};
  ::DwmExtendFrameIntoClientArea(window_, &margins);
}

LRESULT Win32Window::hit_test(LPARAM lparam) const {
  // The resize edges are the band the page leaves uncovered; the pointer
  // reaches this window nowhere else while the page is shown. Within a
  // corner's length along the band a press resizes diagonally, so corners
  // stay easy to hit with so thin a band.
  const int band = win32::resize_band_width(window_, settings_);
  if (band == 0) return HTCLIENT;
  const int corner = scale(kResizeCornerLength, ::GetDpiForWindow(window_));
  RECT rect{};
  ::GetWindowRect(window_, &rect);
  const int x = GET_X_LPARAM(lparam), y = GET_Y_LPARAM(lparam);
  const bool in_left = x < rect.left + band, in_right = x >= rect.right - band;
  const bool in_top = y < rect.top + band, in_bottom = y >= rect.bottom - band;
  const bool across = in_top || in_bottom, down = in_left || in_right;
  const bool left = in_left || (across && x < rect.left + corner);
  const bool right = !left && (in_right || (across && x >= rect.right - corner));
  const bool top = in_top || (down && y < rect.top + corner);
  const bool bottom = !top && (in_bottom || (down && y >= rect.bottom - corner));
  if (top && left) return HTTOPLEFT;
  if (top && right) return HTTOPRIGHT;
  if (bottom && left) return HTBOTTOMLEFT;
  if (bottom && right) return HTBOTTOMRIGHT;
  if (top) return HTTOP;
  if (bottom) return HTBOTTOM;
  if (left) return HTLEFT;
  if (right) return HTRIGHT;
  // The page covers the rest with the runtime's own child window, which
  // answers for the page's `app-region: drag` title bar itself (the
  // non-client region support of its settings); what reaches this window
  // there is client area.
  return HTCLIENT;
}

void Win32Window::size_changed(WPARAM kind) {
  if (kind != SIZE_MAXIMIZED && kind != SIZE_RESTORED) return;  // minimising keeps the record
  const bool now = kind == SIZE_MAXIMIZED;
  if (!maximize_pending_) {
    maximized_ = now;
  } else if (now == maximized_) {
    maximize_pending_ = false;
  }
}

void Win32Window::limit_size(MINMAXINFO& limits) const {
  if (window_ == nullptr) return;
  if (frameless()) {
    // Maximised exactly onto the work area of the window's monitor, with no
    // frame hanging over its edges. Position is relative to the monitor.
    // https://learn.microsoft.com/en-us/windows/win32/winmsg/wm-getminmaxinfo
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (::GetMonitorInfoW(::MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor)) {
      limits.ptMaxPosition = {monitor.rcWork.left - monitor.rcMonitor.left, monitor.rcWork.top - monitor.rcMonitor.top};
      limits.ptMaxSize = {monitor.rcWork.right - monitor.rcWork.left, monitor.rcWork.bottom - monitor.rcWork.top};
    }
  }
  const UINT dpi = ::GetDpiForWindow(window_);
  if (settings_.min_size) {
    const SIZE size = outer_size(*settings_.min_size, dpi);
    limits.ptMinTrackSize = {size.cx, size.cy};
  }
  if (settings_.max_size) {
    const SIZE size = outer_size(*settings_.max_size, dpi);
    limits.ptMaxTrackSize = {size.cx, size.cy};
  }
}

Result<void> Win32Window::minimize() {
  if (window_ == nullptr) return fail(std::string(kSendFailed));
  ::ShowWindow(window_, SW_MINIMIZE);
  return {};
}

Result<void> Win32Window::maximize() {
  if (window_ == nullptr) return fail(std::string(kSendFailed));
  maximized_ = true;
  maximize_pending_ = true;
  ::ShowWindow(window_, SW_MAXIMIZE);
  return {};
}

Result<void> Win32Window::unmaximize() {
  if (window_ == nullptr) return fail(std::string(kSendFailed));
  maximized_ = false;
  maximize_pending_ = true;
  if (::IsIconic(window_)) {
    // Restoring a minimised window would bring it back maximised; it is to
    // come back at its normal size instead, and stay minimised for now.
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    if (::GetWindowPlacement(window_, &placement)) {
      placement.flags &= ~static_cast<UINT>(WPF_RESTORETOMAXIMIZED);
      placement.showCmd = SW_SHOWMINNOACTIVE;
      ::SetWindowPlacement(window_, &placement);
    }
    maximize_pending_ = false;
  } else if (::IsZoomed(window_)) {
    ::ShowWindow(window_, SW_RESTORE);
  } else {
    maximize_pending_ = false;
  }
  return {};
}

Result<bool> Win32Window::is_maximized() {
  if (window_ == nullptr) return fail(std::string(kSendFailed));
  return maximized_;
}

Result<void> Win32Window::unminimize() {
  if (window_ == nullptr) return fail(std::string(kSendFailed));
  if (::IsIconic(window_)) ::ShowWindow(window_, SW_RESTORE);
  return {};
}

Result<void> Win32Window::show() {
  if (window_ == nullptr) return fail(std::string(kSendFailed));
  if (!::IsWindowVisible(window_)) ::ShowWindow(window_, SW_SHOW);
  return {};
}

Result<void> Win32Window::set_focus() {
  if (window_ == nullptr) return fail(std::string(kSendFailed));
  if (!::IsWindowVisible(window_) || ::IsIconic(window_) || ::GetForegroundWindow() == window_) return {};
  if (::SetForegroundWindow(window_)) return {};
  // Windows lets a process take the foreground right after input it
  // received; a synthetic press and release of the left Alt key counts as
  // such input. https://learn.microsoft.com/en-us/windows/win32/api/winuser/nf-winuser-setforegroundwindow
  INPUT inputs[2]{};
  for (INPUT& input : inputs) {
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = VK_LMENU;
    input.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(VK_LMENU, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = KEYEVENTF_EXTENDEDKEY;
  }
  inputs[1].ki.dwFlags |= KEYEVENTF_KEYUP;
  ::SendInput(2, inputs, sizeof(INPUT));
  if (!::SetForegroundWindow(window_)) return fail("runtime error: the system refused the foreground");
  return {};
}

Result<void> Win32Window::request_close() {
  if (window_ == nullptr || !app_.loop_running()) return fail(std::string(kSendFailed));
  // Queued, so the command's reply leaves before the window goes, and handled
  // as the close button's WM_CLOSE is.
  if (!::PostMessageW(window_, WM_CLOSE, 0, 0)) return fail(std::string(kSendFailed));
  return {};
}

Result<void> Win32Window::navigate(const std::string& address) {
  if (window_ == nullptr || !page_) return fail(std::string(kSendFailed));
  page_->open(address);
  return {};
}

Result<void> Win32Window::set_icon(const IconImage& icon) {
  if (window_ == nullptr) return fail(std::string(kSendFailed));
  const std::size_t expected = static_cast<std::size_t>(icon.width) * icon.height * 4;
  if (icon.width == 0 || icon.height == 0 || icon.width > INT_MAX / 4 || icon.height > INT_MAX / 4 ||
      icon.rgba.size() != expected) {
    return fail(std::string(kBadIcon));
  }
  unique_hicon full = icon_from_rgba(icon);
  if (!full) return std::unexpected(os_error(static_cast<int>(::GetLastError())));
  // The taskbar and Alt+Tab take the big icon, the window's own corner and
  // the taskbar's small view the small one; each is rendered at its size.
  const UINT dpi = ::GetDpiForWindow(window_);
  unique_hicon big(static_cast<HICON>(::CopyImage(full.get(), IMAGE_ICON, ::GetSystemMetricsForDpi(SM_CXICON, dpi),
                                                  ::GetSystemMetricsForDpi(SM_CYICON, dpi), 0)));
  unique_hicon small(static_cast<HICON>(::CopyImage(full.get(), IMAGE_ICON,
                                                    ::GetSystemMetricsForDpi(SM_CXSMICON, dpi),
                                                    ::GetSystemMetricsForDpi(SM_CYSMICON, dpi), 0)));
  if (!big || !small) return std::unexpected(os_error(static_cast<int>(::GetLastError())));
  ::SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big.get()));
  ::SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small.get()));
  // The window no longer uses the icons it had; they can go.
  big_icon_ = std::move(big);
  small_icon_ = std::move(small);
  return {};
}

}  // namespace

Result<int> AppBuilder::run(AppContext context) && {
  auto app = std::make_unique<Win32App>(std::move(context), std::move(handler_));
  if (auto built = app->build(plugins_); !built) return std::unexpected(built.error());
  return app->run(setup_);
}

}  // namespace quorin
