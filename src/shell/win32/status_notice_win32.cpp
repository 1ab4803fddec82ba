/*
 * Shows one line of text on a coloured child window in the parent's lower left corner. The first
 * show() creates the window; each show() stores the text and the failed state, and place() and
 * paint() both read them, one to size the window and the other to draw it. clear() merely hides
 * the window, so the next show() reuses it. If the window is destroyed from outside, window_proc()
 * resets window_ and a later show() creates a new one.
 */
#include "shell/win32/status_notice_win32.h"

#include <algorithm>

#include "base/win_text.h"
#include "shell/win32/dpi_win32.h"

namespace quorin::win32 {
namespace {

constexpr wchar_t kStatusClass[] = L"quorin-desktop-status";
// At 96 dpi, scaled with the window: distance from the page's edges, padding, height.
constexpr int kMargin = 20;
constexpr int kPadding = 14;
constexpr int kHeight = 36;
// Room a failed notice gets for its cross: place() adds it to the width and paint() keeps the text
// out of it, so both must use the same value.
constexpr int kDismissWidth = 28;
constexpr COLORREF kWorkingColor = RGB(23, 26, 33);
constexpr COLORREF kFailedColor = RGB(122, 28, 28);
constexpr COLORREF kTextColor = RGB(255, 255, 255);

// The static runs the registration once per process and keeps its result, so a failure is not
// retried by later notices.
bool register_class() {
  static const bool registered = [] {
    WNDCLASSEXW notice_class{};
    notice_class.cbSize = sizeof notice_class;
    // The class starts with default handling; show() installs window_proc after it has stored the
    // object pointer that procedure looks up.
    notice_class.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
      return ::DefWindowProcW(window, message, wparam, lparam);
    };
    notice_class.hInstance = ::GetModuleHandleW(nullptr);
    notice_class.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
    notice_class.lpszClassName = kStatusClass;
    return ::RegisterClassExW(&notice_class) != 0;
  }();
  return registered;
}

}  // namespace

// DestroyWindow sends its messages before it returns, so window_proc still runs on this object
// here. The font goes last, once no window can paint with it.
StatusNotice::~StatusNotice() {
  if (window_ != nullptr && ::IsWindow(window_)) ::DestroyWindow(window_);
  if (font_ != nullptr) ::DeleteObject(font_);
}

// The font is cached for one DPI and rebuilt when the parent's DPI differs. Callers must select it
// out of their DC before they return, because the next call may delete it.
HFONT StatusNotice::font() {
  const UINT dpi = ::GetDpiForWindow(parent_);
  if (font_ != nullptr && font_dpi_ == dpi) return font_;
  if (font_ != nullptr) ::DeleteObject(font_);
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  LOGFONTW face{};
  if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    face = metrics.lfMessageFont;
    face.lfHeight = ::MulDiv(face.lfHeight, static_cast<int>(dpi), 96);
  } else {
    // A negative height asks for character height rather than cell height: at 144 dpi this gives
    // -18. The zeroed rest of the face leaves the choice of font to the system.
    face.lfHeight = -::MulDiv(12, static_cast<int>(dpi), 96);
  }
  font_ = ::CreateFontIndirectW(&face);
  font_dpi_ = dpi;
  return font_;
}

void StatusNotice::show(bool failed, const std::string& text) {
  if (window_ == nullptr) {
    if (!register_class()) return;
    window_ = ::CreateWindowExW(0, kStatusClass, L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent_, nullptr,
                                ::GetModuleHandleW(nullptr), nullptr);
    if (window_ == nullptr) return;
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ::SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(window_proc));
  }
  // Both values must be set before place(), which derives the width from them.
  failed_ = failed;
  text_ = widen(text);
  ::SetWindowTextW(window_, text_.c_str());
  place();
  ::ShowWindow(window_, SW_SHOWNOACTIVATE);
  ::InvalidateRect(window_, nullptr, TRUE);
}

void StatusNotice::clear() {
  if (window_ != nullptr) ::ShowWindow(window_, SW_HIDE);
}

void StatusNotice::place() {
  if (window_ == nullptr) return;
  RECT client{};
  ::GetClientRect(parent_, &client);
  HDC dc = ::GetDC(window_);
  HGDIOBJ previous = ::SelectObject(dc, font());
  RECT measured{0, 0, 0, 0};
  ::DrawTextW(dc, text_.c_str(), static_cast<int>(text_.size()), &measured, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  ::SelectObject(dc, previous);
  ::ReleaseDC(window_, dc);
  const int margin = scale(kMargin, parent_);
  const int height = scale(kHeight, parent_);
  const int extra = failed_ ? scale(kDismissWidth, parent_) : 0;
  // At 96 dpi a text 200 px wide gives 200 + 2 * 14 = 228, or 256 with the dismiss mark.
  int width = measured.right + 2 * scale(kPadding, parent_) + extra;
  // A 300 px client area allows at most 260; one narrower than both margins gives 0, not a
  // negative width.
  width = std::min<int>(width, std::max<int>(0, client.right - 2 * margin));
  // Above the page's own windows, which the runtime may have raised since.
  ::SetWindowPos(window_, HWND_TOP, margin, client.bottom - margin - height, width, height, SWP_NOACTIVATE);
}

void StatusNotice::paint() {
  PAINTSTRUCT paint{};
  HDC dc = ::BeginPaint(window_, &paint);
  RECT area{};
  ::GetClientRect(window_, &area);
  HBRUSH background = ::CreateSolidBrush(failed_ ? kFailedColor : kWorkingColor);
  ::FillRect(dc, &area, background);
  ::DeleteObject(background);
  HGDIOBJ previous = ::SelectObject(dc, font());
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, kTextColor);
  RECT text = area;
  text.left += scale(kPadding, window_);
  // The same padding and dismiss width as in place(), so the text fits unless the width was capped
  // there; then the ellipsis shortens it.
  text.right -= scale(kPadding, window_) + (failed_ ? scale(kDismissWidth, window_) : 0);
  ::DrawTextW(dc, text_.c_str(), static_cast<int>(text_.size()), &text,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_PATH_ELLIPSIS);
  if (failed_) {
    // The dismiss mark: a cross drawn with lines, whatever fonts there are.
    const int size = scale(8, window_);
    // At 96 dpi the centre lies 14 + 6 = 20 px from the right edge, inside the 42 px the text
    // leaves free. LineTo omits its end point, hence the extra pixel on the strokes below.
    const int cx = area.right - scale(kDismissWidth / 2 + 6, window_);
    const int cy = (area.top + area.bottom) / 2;
    HPEN pen = ::CreatePen(PS_SOLID, std::max(1, scale(1, window_)), kTextColor);
    HGDIOBJ old_pen = ::SelectObject(dc, pen);
    ::MoveToEx(dc, cx - size / 2, cy - size / 2, nullptr);
    ::LineTo(dc, cx + size / 2 + 1, cy + size / 2 + 1);
    ::MoveToEx(dc, cx + size / 2, cy - size / 2, nullptr);
    ::LineTo(dc, cx - size / 2 - 1, cy + size / 2 + 1);
    ::SelectObject(dc, old_pen);
    ::DeleteObject(pen);
  }
  ::SelectObject(dc, previous);
  ::EndPaint(window_, &paint);
}

LRESULT CALLBACK StatusNotice::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<StatusNotice*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self != nullptr) {
    switch (message) {
      case WM_PAINT:
        self->paint();
        return 0;
      // Reported as erased because paint() fills the whole area; erasing first would flicker.
      case WM_ERASEBKGND:
        return 1;
      // The whole failed notice takes the click, not just the cross; a working notice ignores it.
      case WM_LBUTTONUP:
        if (self->failed_) self->clear();
        return 0;
      case WM_NCDESTROY:
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        // Keeps the destructor, place() and clear() off a dead handle when the parent's
        // destruction took this window along.
        self->window_ = nullptr;
        break;
      default:
        break;
    }
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace quorin::win32
