#pragma once
// One configured window on Win32: a top-level window of the shell's class,
// the page host over its client area and the window commands. Its frameless
// frame, hit test and size limits are in frame_win32.cpp.
#include <windows.h>

#include <memory>
#include <string>

#include "base/win_handle.h"
#include "shell/app_core.h"
#include "shell/maximized_record.h"
#include "shell/window_state.h"
#include "shell/win32/dpi_win32.h"
#include "shell/win32/page_host.h"
#include "shell/win32/status_notice_win32.h"

namespace quorin::win32 {

inline constexpr wchar_t kWindowClass[] = L"quorin-desktop-window";

inline HINSTANCE this_module() { return ::GetModuleHandleW(nullptr); }

class Win32Window final : public Window {
 public:
  Win32Window(AppCore& app, const WindowSettings& settings) : app_(app), settings_(settings) {}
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
    if (!status_) status_ = std::make_unique<StatusNotice>(window_);
    status_->show(kind == StatusKind::Failed, text);
  }
  void clear_status() override {
    if (status_) status_->clear();
  }
  Result<void> navigate(const std::string& address) override;
  WindowStateWatch* state_watch() override { return &state_; }

  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void size_changed(WPARAM kind);
  // The system's word on each, whoever asked for the change. This shell has
  // no full-screen mode.
  void report_state();

  // The frame (frame_win32.cpp).
  bool frameless() const { return !settings_.decorations; }
  LRESULT frameless_client_area(WPARAM wparam, LPARAM lparam) const;
  LRESULT hit_test(LPARAM lparam) const;
  void limit_size(MINMAXINFO& limits) const;
  // The window's outer size for a client area of `size` logical pixels.
  SIZE outer_size(const Size& size, UINT dpi) const;
  void extend_frame_for_shadow();

  AppCore& app_;
  WindowSettings settings_;
  HWND window_ = nullptr;
  std::unique_ptr<PageHost> page_;  // gone before the window is  // destroyed by the system on close; cleared on WM_NCDESTROY
  std::unique_ptr<StatusNotice> status_;  // a child window: goes with the window
  DWORD style_ = 0;
  DWORD ex_style_ = 0;
  MaximizedRecord maximized_;
  WindowStateWatch state_;
  bool active_ = false;
  unique_hicon big_icon_, small_icon_;
};

}  // namespace quorin::win32
