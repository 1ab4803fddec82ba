#include "shell/win32/window_win32.h"

#include <windowsx.h>

#include <climits>

#include "base/win_text.h"
#include "shell/icon_image.h"

namespace quorin::win32 {
namespace {

constexpr std::string_view kSendFailed = "runtime error: failed to send message to the webview";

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

}  // namespace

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
  page_ = attach_page_host({.window = window,
                                   .context = &app_.context(),
                                   .settings = &settings_,
                                   .shell_window = this,
                                   .handler = &app_.handler(),
                                   .fatal = [&app = app_](const Error& error) { app.fatal(error); }});

  if (s.visible) {
    if (s.maximized) {
      maximized_.start(true);
      ::ShowWindow(window, SW_SHOWMAXIMIZED);
    } else {
      ::ShowWindow(window, s.focus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE);
    }
    if (s.focus) ::SetForegroundWindow(window);
  }
  return {};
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
      if (frameless()) return frameless_client_area(wparam, lparam);
      break;
    case WM_NCHITTEST:
      // The shell's title strip over a foreign page is the caption, with or
      // without a system frame; it lies clear of the resize band.
      if (page_ && page_->caption_at({GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)})) return HTCAPTION;
      // The page's own window buttons, for whoever asks the window itself.
      if (const LRESULT button = page_ ? page_->control_at({GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}) : HTNOWHERE;
          button != HTNOWHERE) {
        return button;
      }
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
    case WM_ACTIVATE:
      active_ = LOWORD(wparam) != WA_INACTIVE;
      report_state();
      break;
    case WM_SIZE:
      size_changed(wparam);
      report_state();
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

void Win32Window::report_state() {
  if (window_ == nullptr) return;
  state_.report({.maximized = ::IsZoomed(window_) != FALSE,
                 .minimized = ::IsIconic(window_) != FALSE,
                 .fullscreen = false,
                 .focused = active_});
}

void Win32Window::size_changed(WPARAM kind) {
  if (kind != SIZE_MAXIMIZED && kind != SIZE_RESTORED) return;  // minimising keeps the record
  maximized_.reported(kind == SIZE_MAXIMIZED);
}

Result<void> Win32Window::minimize() {
  if (window_ == nullptr) return fail(std::string(kSendFailed));
  ::ShowWindow(window_, SW_MINIMIZE);
  return {};
}

Result<void> Win32Window::maximize() {
  if (window_ == nullptr) return fail(std::string(kSendFailed));
  maximized_.requested(true);
  ::ShowWindow(window_, SW_MAXIMIZE);
  return {};
}

Result<void> Win32Window::unmaximize() {
  if (window_ == nullptr) return fail(std::string(kSendFailed));
  maximized_.requested(false);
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
    maximized_.settled();
  } else if (::IsZoomed(window_)) {
    ::ShowWindow(window_, SW_RESTORE);
  } else {
    maximized_.settled();
  }
  return {};
}

Result<bool> Win32Window::is_maximized() {
  if (window_ == nullptr) return fail(std::string(kSendFailed));
  return maximized_.maximized();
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
  if (auto checked = check_icon(icon); !checked) return checked;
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

}  // namespace quorin::win32
