#pragma once
// The shell's own title strip, shown across the top of the window while the
// top-level document is not the app's. A foreign page draws no title bar the
// shell can use, so without it the frameless window could not be moved,
// minimised, closed or taken back to the app. It is a native child window of
// the shell beside the runtime's: page scripts cannot reach, cover or click
// it.
#include <windows.h>

#include <functional>
#include <string>

#include "shell/app.h"

namespace quorin::win32 {

class TitleStrip {
 public:
  // What the strip's own buttons do, apart from the window's.
  struct Actions {
    std::function<void()> history_back;
    std::function<void()> reload;
    std::function<void()> back_to_app;
  };
  TitleStrip(HWND parent, const std::string& product, Window& window, Actions actions);
  ~TitleStrip();
  TitleStrip(const TitleStrip&) = delete;
  TitleStrip& operator=(const TitleStrip&) = delete;

  // Shows the strip naming `location` (the page's host); the caller lays
  // the page out again.
  void show(const std::string& location);
  void hide();
  bool shown() const { return shown_; }
  // Back shows only where the window's history has a page before this one.
  void set_can_go_back(bool can);
  // The strip's height at the window's scaling.
  int height() const;
  // Lays the strip across the top of `area` (the parent's client coordinates).
  void place(const RECT& area);
  // Whether the screen point is on the strip but on none of its buttons:
  // there the strip is the window's caption.
  bool caption_at(POINT screen) const;

 private:
  enum Button { kHistoryBack, kReload, kBack, kMinimize, kMaximize, kClose, kButtonCount };

  static bool register_class_once();
  static LRESULT CALLBACK strip_proc(HWND strip, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void layout();
  void update_fonts();
  void paint();
  void draw_button(const DRAWITEMSTRUCT& item);
  void act(Button button);

  HWND parent_;
  HWND strip_ = nullptr;
  HWND buttons_[kButtonCount] = {};
  std::wstring product_;
  std::wstring location_;
  Window& window_;
  Actions actions_;
  std::wstring back_text_;
  bool shown_ = false;
  bool can_go_back_ = false;
  UINT font_dpi_ = 0;
  HFONT font_ = nullptr;
  HFONT bold_font_ = nullptr;
};

}  // namespace quorin::win32
