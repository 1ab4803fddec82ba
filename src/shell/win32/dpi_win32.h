#pragma once
// Lengths the shell draws are given at 96 dpi and scaled to the monitor the
// window is on (the process is per-monitor DPI aware).
#include <windows.h>

namespace quorin::win32 {

inline constexpr UINT kDesignDpi = USER_DEFAULT_SCREEN_DPI;

// `length` logical pixels (not negative) at `dpi`.
inline int scale(double length, UINT dpi) {
  return ::MulDiv(static_cast<int>(length + 0.5), static_cast<int>(dpi), kDesignDpi);
}
// ... at the DPI of the monitor `window` is on.
inline int scale(double length, HWND window) { return scale(length, ::GetDpiForWindow(window)); }

}  // namespace quorin::win32
