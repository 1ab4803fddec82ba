#pragma once
// The window's own keys while the page has the keyboard: WebView2's child
// window takes every key, so Alt+Space (the window menu) and Alt+F4 (close)
// would otherwise never reach the frameless window.
#include <windows.h>

#include <WebView2.h>

namespace quorin::win32 {

void watch_window_keys(ICoreWebView2Controller* controller, HWND window);

}  // namespace quorin::win32
