/*
 * Lays child windows over the areas of the minimise, maximise and close buttons, so that Windows
 * treats those areas as its own caption buttons while the page's drawing shows through. place
 * stores the areas and the view, which hit_test reads later, and creates, moves or hides the
 * windows. Their messages pass through window_proc to handle, which keeps the one pressed button
 * in pressed_ and reports through the look and press callbacks.
 */
#include "shell/win32/window_controls_win32.h"

#include <windowsx.h>

#include <algorithm>

namespace quorin::win32 {
namespace {

constexpr wchar_t kControlClass[] = L"quorin-window-control";

// The enumerator's value is the slot in windows_ and looks_, and, plus one, the property that
// window_proc reads.
std::size_t index_of(WindowControl control) { return static_cast<std::size_t>(control); }

// These codes make the system see a caption button; on Windows 11, HTMAXBUTTON is what brings up
// the snap layouts.
LRESULT hit_code(WindowControl control) {
  switch (control) {
    case WindowControl::Minimize: return HTMINBUTTON;
    case WindowControl::Maximize: return HTMAXBUTTON;
    case WindowControl::Close: return HTCLOSE;
  }
  return HTNOWHERE;
}

// A button the window's styles leave out (not maximisable, not
// minimisable) is no button of the system's, as on a framed window.
bool offered(HWND parent, WindowControl control) {
  // Read afresh on each call, so a changed style counts from the next place or hit_test.
  const auto style = static_cast<DWORD>(::GetWindowLongPtrW(parent, GWL_STYLE));
  if (control == WindowControl::Maximize) return (style & WS_MAXIMIZEBOX) != 0;
  if (control == WindowControl::Minimize) return (style & WS_MINIMIZEBOX) != 0;
  return true;
}

// Tried once per process and the outcome kept, a failure included. The class starts with
// DefWindowProcW, so messages sent during creation never reach an object; window_for swaps the
// procedure afterwards.
bool register_class_once() {
  static const bool registered = [] {
    WNDCLASSW control_class{};
    control_class.lpfnWndProc = DefWindowProcW;
    control_class.hInstance = ::GetModuleHandleW(nullptr);
    control_class.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
    control_class.lpszClassName = kControlClass;
    return ::RegisterClassW(&control_class) != 0;
  }();
  return registered;
}

}  // namespace

WindowControlWindows::WindowControlWindows(HWND parent, std::function<void(WindowControl, ControlLook)> look,
                                           std::function<void(WindowControl)> press)
    : parent_(parent), look_(std::move(look)), press_(std::move(press)) {}

WindowControlWindows::~WindowControlWindows() {
  // With the user data cleared first, the messages DestroyWindow sends go to DefWindowProcW and
  // not to an object being destroyed.
  for (HWND& window : windows_) {
    if (window == nullptr) continue;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    ::DestroyWindow(window);
  }
}

// Creates the window on first need, hidden and of zero size; place gives it its bounds. A failed
// creation leaves the slot null, so the next place tries again.
HWND WindowControlWindows::window_for(WindowControl control) {
  HWND& window = windows_[index_of(control)];
  if (window != nullptr || !register_class_once()) return window;
  const std::string_view name = window_control_name(control);
  // Widened character by character, which is right only for ASCII names.
  const std::wstring text(name.begin(), name.end());
  const auto create = [&](DWORD ex_style) {
    return ::CreateWindowExW(ex_style | WS_EX_NOACTIVATE, kControlClass, text.c_str(), WS_CHILD | WS_CLIPSIBLINGS, 0,
                             0, 0, 0, parent_, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  };
  // Layered with no redirection surface, the system composes nothing for
  // it, so the page shows through while the pointer still finds it.
  // Windows grants layered child windows only to programs whose manifest
  // names Windows 8 or later; elsewhere the window paints nothing and is
  // drawn after the runtime's, which may then show through it.
  window = create(WS_EX_LAYERED | WS_EX_NOREDIRECTIONBITMAP);
  if (window != nullptr) {
    ::SetLayeredWindowAttributes(window, 0, 255, LWA_ALPHA);
  } else {
    window = create(WS_EX_TRANSPARENT);
  }
  // The property holds the index plus one because GetPropW returns null when there is none: index
  // 0 is stored as 1. Until both pointer and property are set, window_proc falls back to
  // DefWindowProcW.
  if (window == nullptr) return nullptr;
  ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(window_proc));
  ::SetPropW(window, L"quorin-window-control", reinterpret_cast<HANDLE>(index_of(control) + 1));
  return window;
}

void WindowControlWindows::place(const std::vector<ControlArea>& areas, const RECT& view) {
  areas_ = areas;
  view_ = view;
  for (const WindowControl control : {WindowControl::Minimize, WindowControl::Maximize, WindowControl::Close}) {
    const auto area = std::find_if(areas_.begin(), areas_.end(),
                                   [control](const ControlArea& each) { return each.control == control; });
    RECT rect{};
    bool shown = area != areas_.end() && offered(parent_, control);
    if (shown) {
      // Areas count from the view's corner, windows from the parent's client corner. With the view
      // at (8, 8), an area from (100, 0) to (146, 32) becomes (108, 8) to (154, 40); a view ending
      // at x = 150 then clips it there.
      const RECT button{view_.left + area->left, view_.top + area->top, view_.left + area->right,
                        view_.top + area->bottom};
      shown = ::IntersectRect(&rect, &view_, &button) != FALSE;
    }
    // A control that is not shown gets no new window; only an existing one is hidden.
    HWND window = shown ? window_for(control) : windows_[index_of(control)];
    if (window == nullptr) continue;
    if (!shown) {
      // Releasing sends WM_CAPTURECHANGED at once, which ends the press in handle; a press left
      // standing would block hovering on every button.
      if (pressed_ == control && ::GetCapture() == window) ::ReleaseCapture();
      ::ShowWindow(window, SW_HIDE);
      show_look(control, ControlLook::Normal);
      continue;
    }
    // Above the runtime's window, which may have come after it.
    ::SetWindowPos(window, HWND_TOP, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                   SWP_NOACTIVATE | SWP_SHOWWINDOW);
  }
}

// Works from the stored areas alone, so it answers even for a control whose window could not be
// created.
LRESULT WindowControlWindows::hit_test(POINT screen) const {
  POINT client = screen;
  if (!::ScreenToClient(parent_, &client) || !::PtInRect(&view_, client)) return HTNOWHERE;
  const auto control = control_at(areas_, client.x - view_.left, client.y - view_.top);
  return control && offered(parent_, *control) ? hit_code(*control) : HTNOWHERE;
}

// Reports only changes, and records the look before the callback runs.
void WindowControlWindows::show_look(WindowControl control, ControlLook look) {
  ControlLook& shown = looks_[index_of(control)];
  if (shown == look) return;
  shown = look;
  if (look_) look_(control, look);
}

LRESULT CALLBACK WindowControlWindows::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<WindowControlWindows*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  const auto index = reinterpret_cast<std::size_t>(::GetPropW(window, L"quorin-window-control"));
  // The last message a window gets, and so the last chance to remove its property.
  if (message == WM_NCDESTROY) ::RemovePropW(window, L"quorin-window-control");
  if (self == nullptr || index == 0) return ::DefWindowProcW(window, message, wparam, lparam);
  return self->handle(window, static_cast<WindowControl>(index - 1), message, wparam, lparam);
}

LRESULT WindowControlWindows::handle(HWND window, WindowControl control, UINT message, WPARAM wparam,
                                     LPARAM lparam) {
  switch (message) {
    case WM_NCHITTEST:
      // The whole window is one button, so the position does not matter. This answer also makes
      // the mouse arrive as non-client messages, until capture turns them into client ones with
      // client coordinates.
      return hit_code(control);
    case WM_NCMOUSEMOVE:
      // Tracking is asked for once per entry, and no button lights up while one is held.
      if (looks_[index_of(control)] == ControlLook::Normal && !pressed_) {
        // The pointer's leaving comes as WM_NCMOUSELEAVE only when asked for.
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE | TME_NONCLIENT, window, 0};
        ::TrackMouseEvent(&track);
        show_look(control, ControlLook::Hover);
      }
      return 0;
    case WM_NCMOUSELEAVE:
      // During a press the look follows WM_MOUSEMOVE instead.
      if (!pressed_) show_look(control, ControlLook::Normal);
      return 0;
    case WM_NCLBUTTONDOWN:
    // The second press of a quick pair comes as a double click, and counts as a press like the
    // first.
    case WM_NCLBUTTONDBLCLK:
      // Held until the button is released, over this button or elsewhere, as
      // the system's own buttons are.
      pressed_ = control;
      ::SetCapture(window);
      show_look(control, ControlLook::Pressed);
      return 0;
    case WM_MOUSEMOVE:
      if (pressed_ == control) {
        RECT client{};
        ::GetClientRect(window, &client);
        const POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        // Dragging off the button only changes its look; the press lasts, and dragging back shows
        // it pressed again.
        show_look(control, ::PtInRect(&client, at) ? ControlLook::Pressed : ControlLook::Normal);
      }
      return 0;
    case WM_LBUTTONUP: {
      if (pressed_ != control) return 0;
      RECT client{};
      ::GetClientRect(window, &client);
      const bool over = ::PtInRect(&client, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}) != FALSE;
      // Cleared before the release, whose immediate WM_CAPTURECHANGED would otherwise be taken for
      // a lost press and flash the normal look.
      pressed_.reset();
      ::ReleaseCapture();
      show_look(control, over ? ControlLook::Hover : ControlLook::Normal);
      // The look is already Hover, so WM_NCMOUSEMOVE will not ask for tracking; without this the
      // hover would stay after the pointer left.
      if (over) {
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE | TME_NONCLIENT, window, 0};
        ::TrackMouseEvent(&track);
      }
      // Comes last, so the callback finds the press already over.
      if (over && press_) press_(control);
      return 0;
    }
    // Capture lost to something else ends the press without calling press_.
    case WM_CAPTURECHANGED:
      if (pressed_ == control) {
        pressed_.reset();
        show_look(control, ControlLook::Normal);
      }
      return 0;
    // Swallowed, so that DefWindowProcW does nothing of its own with the other buttons.
    case WM_NCRBUTTONDOWN:
    case WM_NCRBUTTONUP:
    case WM_NCMBUTTONDOWN:
    case WM_NCMBUTTONUP:
      return 0;
    case WM_ERASEBKGND:
      return 1;
    // Nothing is drawn, but the area must be validated or WM_PAINT would keep coming.
    case WM_PAINT:
      ::ValidateRect(window, nullptr);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace quorin::win32
