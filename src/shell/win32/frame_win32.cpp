// The frame of a window without the system's: the whole window is client
// area, the resize band and corners answer the hit test, DWM draws the
// shadow, and maximising covers the monitor's work area. Also the size
// limits of every window, framed or not.
#include <windows.h>
#include <dwmapi.h>
#include <windowsx.h>

#include "shell/win32/page_host.h"
#include "shell/win32/window_win32.h"

namespace quorin::win32 {
namespace {

// How far from a corner along the resize band a press resizes diagonally.
constexpr int kResizeCornerLength = 16;

}  // namespace

SIZE Win32Window::outer_size(const Size& size, UINT dpi) const {
  RECT rect{0, 0, scale(size.width, dpi), scale(size.height, dpi)};
  if (!frameless()) ::AdjustWindowRectExForDpi(&rect, style_, FALSE, ex_style_, dpi);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

// The whole window is client area: 0 leaves the proposed window rectangle as
// the client rectangle, both at creation (wParam FALSE) and on every later
// change. A maximised window whose frame would hang over the monitor's edges
// gets the work area instead, which keeps the taskbar visible.
// https://learn.microsoft.com/en-us/windows/win32/winmsg/wm-nccalcsize
LRESULT Win32Window::frameless_client_area(WPARAM wparam, LPARAM lparam) const {
  if (wparam == TRUE && ::IsZoomed(window_)) {
    auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (::GetMonitorInfoW(::MonitorFromRect(&params->rgrc[0], MONITOR_DEFAULTTONEAREST), &monitor)) {
      params->rgrc[0] = monitor.rcWork;
    }
  }
  return 0;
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

}  // namespace quorin::win32
