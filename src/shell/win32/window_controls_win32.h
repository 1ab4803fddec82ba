#pragma once
// The page's marked window buttons as the system's own. Windows looks for a
// window's buttons in its hit test (Windows 11 shows the snap layouts when
// the pointer rests on HTMAXBUTTON), but over the page the pointer belongs to
// the runtime's child window, which answers for the page. So each marked
// button gets a window of the shell's own over it: invisible (layered, with
// no surface to draw into), above the runtime's, answering the hit test as
// the button it covers and taking its clicks. The pointer over it is the
// system's; how it treats the button goes back to the page as its look.
#include <windows.h>

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "shell/window_controls.h"

namespace quorin::win32 {

class WindowControlWindows {
 public:
  // `look` reports how the pointer treats a button; `press` a click on it
  // (the pointer released over the button it went down on).
  WindowControlWindows(HWND parent, std::function<void(WindowControl, ControlLook)> look,
                       std::function<void(WindowControl)> press);
  ~WindowControlWindows();
  WindowControlWindows(const WindowControlWindows&) = delete;
  WindowControlWindows& operator=(const WindowControlWindows&) = delete;

  // The page's buttons, in device pixels of the view, which lies at `view`
  // in the parent's client area; none outside the view.
  void place(const std::vector<ControlArea>& areas, const RECT& view);
  // Places the same buttons again for the view's new place.
  void move(const RECT& view) { place(areas_, view); }
  void clear() { place({}, view_); }

  // The parent's own hit test at a screen point: the button's code, or
  // HTNOWHERE off every button.
  LRESULT hit_test(POINT screen) const;

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(HWND window, WindowControl control, UINT message, WPARAM wparam, LPARAM lparam);
  HWND window_for(WindowControl control);
  void show_look(WindowControl control, ControlLook look);

  HWND parent_;
  std::function<void(WindowControl, ControlLook)> look_;
  std::function<void(WindowControl)> press_;
  std::vector<ControlArea> areas_;
  RECT view_{};
  std::array<HWND, 3> windows_{};
  std::array<ControlLook, 3> looks_{};
  std::optional<WindowControl> pressed_;
};

}  // namespace quorin::win32
