#pragma once
// A notice of the shell's own over the page area for slow work the user is
// waiting on (an update's download): a child window of the main window,
// above the web view's, which no page script can reach. Its window text is
// what it says, for assistive technology.
#include <windows.h>

#include <string>

namespace quorin::win32 {

class StatusNotice {
 public:
  explicit StatusNotice(HWND parent) : parent_(parent) {}
  ~StatusNotice();
  StatusNotice(const StatusNotice&) = delete;
  StatusNotice& operator=(const StatusNotice&) = delete;

  // Shows `text` (UTF-8) in the lower left corner of the client area until
  // replaced or cleared; a failed notice goes when clicked.
  void show(bool failed, const std::string& text);
  void clear();
  // Follows the parent's size and keeps above the page's windows.
  void place();

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void paint();
  HFONT font();

  HWND parent_;
  HWND window_ = nullptr;
  HFONT font_ = nullptr;
  UINT font_dpi_ = 0;
  bool failed_ = false;
  std::wstring text_;
};

}  // namespace quorin::win32
