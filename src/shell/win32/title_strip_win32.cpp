/*
 * Draws a title bar as a child window with owner-drawn buttons for history, reload, return to the
 * app and the three window controls. The constructor creates the strip hidden and without size;
 * place() sizes it and calls layout(), which picks the fonts and positions the buttons, and
 * paint() fits the product name and location between the button rectangles it reads back. Clicks
 * reach act() through handle(), while the bare strip is transparent to the hit test and
 * caption_at() tells it from the buttons. If the strip could not be created, strip_ is null and
 * the calls that would change it return early.
 */
#include "shell/win32/title_strip_win32.h"

#include <algorithm>
#include <cwchar>

#include "base/win_text.h"
#include "shell/title_strip_rule.h"
#include "shell/win32/dpi_win32.h"
#include "shell/window_controls.h"

namespace quorin::win32 {
namespace {

constexpr wchar_t kStripClass[] = L"quorin-title-strip";
// The window buttons' texts: what assistive technology reads for them.
constexpr const wchar_t* kWindowButtonTexts[] = {L"Minimize", L"Maximize", L"Close"};
// Replaces the maximise button's text while the parent is maximised; place() switches between the
// two.
constexpr wchar_t kRestoreText[] = L"Restore";

// Lengths in pixels at 96 dpi.
constexpr int kStripHeight = 32;
constexpr int kWindowButtonWidth = 46;
constexpr int kBackHeight = 24;
constexpr int kBackPadding = 14;
constexpr int kGap = 12;
constexpr int kGlyphSize = 10;
// Used negated in update_fonts(), which makes it the height of the characters without the font's
// internal leading.
constexpr int kFontHeight = 13;

constexpr COLORREF kBackground = RGB(0x17, 0x1a, 0x21);
constexpr COLORREF kText = RGB(0xff, 0xff, 0xff);
constexpr COLORREF kHostText = RGB(0xaa, 0xb0, 0xc0);
constexpr COLORREF kBackColor = RGB(0x5b, 0x5b, 0xd6);
constexpr COLORREF kBackPressed = RGB(0x6e, 0x6e, 0xe0);
constexpr COLORREF kPressed = RGB(0x3a, 0x3d, 0x45);
constexpr COLORREF kClosePressed = RGB(0xc4, 0x2b, 0x1c);

void fill(HDC dc, const RECT& rect, COLORREF color) {
  HBRUSH brush = ::CreateSolidBrush(color);
  ::FillRect(dc, &rect, brush);
  ::DeleteObject(brush);
}

}  // namespace

// Registers the class once per process and keeps the result, so a failed registration leaves later
// strips without a window too. The class has no background brush; paint() covers the whole area
// instead.
bool TitleStrip::register_class_once() {
  static const bool registered = [] {
    WNDCLASSW strip_class{};
    strip_class.lpfnWndProc = TitleStrip::strip_proc;
    strip_class.hInstance = ::GetModuleHandleW(nullptr);
    strip_class.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
    strip_class.lpszClassName = kStripClass;
    return ::RegisterClassW(&strip_class) != 0;
  }();
  return registered;
}

// Passing `this` as the creation parameter lets strip_proc bind the object at WM_NCCREATE, before
// CreateWindowExW returns. back_text_ is a member because layout() measures it and draw_button()
// draws it later; the other two page button texts are needed just for creation.
TitleStrip::TitleStrip(HWND parent, const std::string& product, Window& window, Actions actions)
    : parent_(parent),
      product_(widen(product)),
      window_(window),
      actions_(std::move(actions)),
      back_text_(widen(std::string(strip_names::kBackToApp))) {
  if (!register_class_once()) return;
  strip_ = ::CreateWindowExW(0, kStripClass, L"", WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent,
                             nullptr, ::GetModuleHandleW(nullptr), this);
  if (strip_ == nullptr) return;
  const std::wstring history_back = widen(std::string(strip_names::kHistoryBack));
  const std::wstring reload = widen(std::string(strip_names::kReload));
  // Whatever is not one of the three page buttons indexes kWindowButtonTexts by its distance from
  // kMinimize, so minimise, maximise and close must stay consecutive and in that order in the
  // enum.
  for (int i = 0; i < kButtonCount; ++i) {
    const wchar_t* text = i == kHistoryBack ? history_back.c_str()
                          : i == kReload    ? reload.c_str()
                          : i == kBack      ? back_text_.c_str()
                                            : kWindowButtonTexts[i - kMinimize];
    // Back shows once there is a page to go back to.
    const DWORD visible = i == kHistoryBack ? 0 : WS_VISIBLE;
    // The control id is the button's index plus one, so index 2 gets id 3. draw_button() and the
    // WM_COMMAND case subtract the one again.
    buttons_[i] = ::CreateWindowExW(0, L"BUTTON", text, WS_CHILD | visible | BS_OWNERDRAW, 0, 0, 0, 0, strip_,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(i + 1)),
                                    ::GetModuleHandleW(nullptr), nullptr);
  }
}

// An unchanged state returns before any layout or repaint, so this can be called on each
// navigation.
void TitleStrip::set_can_go_back(bool can) {
  if (strip_ == nullptr || can == can_go_back_) return;
  can_go_back_ = can;
  ::ShowWindow(buttons_[kHistoryBack], can ? SW_SHOWNA : SW_HIDE);
  // Reload moves with the button's visibility: at 96 dpi from x = 0 to x = 46 when it appears. The
  // layout comes before the repaint because paint() starts the text at Reload's right edge.
  layout();
  ::InvalidateRect(strip_, nullptr, TRUE);
}

// The parent may have destroyed the strip along with its other children, and strip_ is not reset
// then, so IsWindow decides. Clearing the user data first sends the messages of the destruction to
// the default procedure instead of this object. The fonts are deleted after the windows that draw
// with them.
TitleStrip::~TitleStrip() {
  if (strip_ != nullptr && ::IsWindow(strip_)) {
    ::SetWindowLongPtrW(strip_, GWLP_USERDATA, 0);
    ::DestroyWindow(strip_);
  }
  if (font_ != nullptr) ::DeleteObject(font_);
  if (bold_font_ != nullptr) ::DeleteObject(bold_font_);
}

// Sets the text and visibility but not the size: the strip has none until place() has run.
void TitleStrip::show(const std::string& location) {
  if (strip_ == nullptr) return;
  location_ = widen(location);
  // Its text names the page's host for assistive technology and for tests.
  ::SetWindowTextW(strip_, location_.c_str());
  shown_ = true;
  ::ShowWindow(strip_, SW_SHOWNA);
  ::InvalidateRect(strip_, nullptr, TRUE);
}

void TitleStrip::hide() {
  if (strip_ == nullptr) return;
  // caption_at() reads this flag, so a hidden strip stops answering as a caption at once.
  shown_ = false;
  ::ShowWindow(strip_, SW_HIDE);
}

// 32 px at 96 dpi, 48 at 144. It depends on the parent alone, so it gives the same answer whether
// or not the strip exists.
int TitleStrip::height() const { return scale(kStripHeight, ::GetDpiForWindow(parent_)); }

// `area` is in the parent's client coordinates. Its left, top and width are used and its bottom is
// ignored, since height() sets the height; an inverted area gives width 0.
void TitleStrip::place(const RECT& area) {
  if (strip_ == nullptr) return;
  ::SetWindowPos(strip_, HWND_TOP, area.left, area.top, std::max(0L, area.right - area.left), height(),
                 SWP_NOACTIVATE);
  // Must follow the resize, because layout() works from the strip's new client rectangle.
  layout();
  // The maximise button's glyph follows the window's state.
  ::SetWindowTextW(buttons_[kMaximize], ::IsZoomed(parent_) ? kRestoreText : kWindowButtonTexts[1]);
  ::InvalidateRect(strip_, nullptr, TRUE);
}

// Takes screen coordinates, as GetWindowRect returns them. The strip counts as caption except
// where a visible button lies.
bool TitleStrip::caption_at(POINT screen) const {
  if (!shown_ || strip_ == nullptr) return false;
  RECT rect{};
  ::GetWindowRect(strip_, &rect);
  if (!::PtInRect(&rect, screen)) return false;
  for (HWND button : buttons_) {
    ::GetWindowRect(button, &rect);
    // A hidden history button keeps its last rectangle, which Reload may now cover in part or
    // whole; without the visibility test it could still claim points there.
    if (::IsWindowVisible(button) && ::PtInRect(&rect, screen)) return false;
  }
  return true;
}

// layout() calls this first, so the text it measures and the later drawing use the same fonts.
// Both fonts are replaced together when the DPI changes.
void TitleStrip::update_fonts() {
  const UINT dpi = ::GetDpiForWindow(parent_);
  if (dpi == font_dpi_ && font_ != nullptr) return;
  if (font_ != nullptr) ::DeleteObject(font_);
  if (bold_font_ != nullptr) ::DeleteObject(bold_font_);
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  LOGFONTW face{};
  // The system's caption font family, at the strip's size.
  if (::SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
    face = metrics.lfMessageFont;
  }
  // At 144 dpi 13 becomes 19.5, which MulDiv rounds to 20. If the system's metrics could not be
  // read, the face is otherwise zeroed and the system picks the font.
  face.lfHeight = -scale(kFontHeight, dpi);
  face.lfWeight = FW_NORMAL;
  font_ = ::CreateFontIndirectW(&face);
  face.lfWeight = FW_BOLD;
  bold_font_ = ::CreateFontIndirectW(&face);
  font_dpi_ = dpi;
}

void TitleStrip::layout() {
  update_fonts();
  const UINT dpi = ::GetDpiForWindow(parent_);
  RECT strip{};
  ::GetClientRect(strip_, &strip);
  const int button_width = scale(kWindowButtonWidth, dpi);
  // Placed from the right edge inwards: at 96 dpi in a strip 800 px wide, close starts at 754,
  // maximise at 708 and minimise at 662. `right` then bounds the back-to-app button.
  int right = strip.right;
  for (Button button : {kClose, kMaximize, kMinimize}) {
    right -= button_width;
    ::MoveWindow(buttons_[button], right, 0, button_width, strip.bottom, TRUE);
  }
  // Back and Reload lead, as in any window that shows pages.
  int left = 0;
  for (Button button : {kHistoryBack, kReload}) {
    // The hidden button takes no space, so Reload starts at the left edge.
    if (button == kHistoryBack && !can_go_back_) continue;
    ::MoveWindow(buttons_[button], left, 0, button_width, strip.bottom, TRUE);
    left += button_width;
  }
  HDC dc = ::GetDC(strip_);
  HGDIOBJ old = ::SelectObject(dc, font_);
  SIZE text{};
  ::GetTextExtentPoint32W(dc, back_text_.c_str(), static_cast<int>(back_text_.size()), &text);
  ::SelectObject(dc, old);
  ::ReleaseDC(strip_, dc);
  // With a text 100 px wide at 96 dpi the button is 128 px wide. Following the 800 px example it
  // starts at 662 - 12 - 128 = 522, and at y = (32 - 24) / 2 = 4.
  const int back_width = text.cx + 2 * scale(kBackPadding, dpi);
  const int back_height = std::min(scale(kBackHeight, dpi), static_cast<int>(strip.bottom));
  ::MoveWindow(buttons_[kBack], right - scale(kGap, dpi) - back_width, (strip.bottom - back_height) / 2, back_width,
               back_height, TRUE);
}

void TitleStrip::paint() {
  PAINTSTRUCT paint{};
  HDC dc = ::BeginPaint(strip_, &paint);
  RECT strip{};
  ::GetClientRect(strip_, &strip);
  // WS_CLIPCHILDREN keeps this fill off the buttons, which draw their own background.
  fill(dc, strip, kBackground);
  const UINT dpi = ::GetDpiForWindow(parent_);
  RECT back{};
  ::GetWindowRect(buttons_[kBack], &back);
  ::MapWindowPoints(nullptr, strip_, reinterpret_cast<POINT*>(&back), 2);
  ::SetBkMode(dc, TRANSPARENT);
  HGDIOBJ old = ::SelectObject(dc, bold_font_);
  RECT reload{};
  ::GetWindowRect(buttons_[kReload], &reload);
  ::MapWindowPoints(nullptr, strip_, reinterpret_cast<POINT*>(&reload), 2);
  RECT text = strip;
  // The text runs between the actual button positions, so it follows layout() without repeating
  // its arithmetic. In the 800 px example without history it spans 46 + 12 = 58 to 522 - 12 = 510.
  text.left = reload.right + scale(kGap, dpi);
  text.right = back.left - scale(kGap, dpi);
  ::SetTextColor(dc, kText);
  // DT_CALCRECT sets the right edge to the name's full width, even beyond text.right. A name 80 px
  // wide ends at 138 and the location starts at 150; a name that fills the space leaves no room
  // and the location is not drawn.
  RECT measured = text;
  ::DrawTextW(dc, product_.c_str(), -1, &measured, DT_SINGLELINE | DT_VCENTER | DT_CALCRECT | DT_NOPREFIX);
  ::DrawTextW(dc, product_.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
  text.left = measured.right + scale(kGap, dpi);
  if (text.left < text.right) {
    ::SelectObject(dc, font_);
    ::SetTextColor(dc, kHostText);
    ::DrawTextW(dc, location_.c_str(), -1, &text,
                DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
  }
  ::SelectObject(dc, old);
  ::EndPaint(strip_, &paint);
}

// The buttons are drawn, not taken from a font: the glyphs are lines, the
// same on every system whatever fonts it has.
void TitleStrip::draw_button(const DRAWITEMSTRUCT& item) {
  HDC dc = item.hDC;
  const RECT& rect = item.rcItem;
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  const auto button = static_cast<Button>(item.CtlID - 1);
  const UINT dpi = ::GetDpiForWindow(parent_);
  if (button == kBack) {
    // Covers the corners that the rounded shape leaves open.
    fill(dc, rect, kBackground);
    HBRUSH brush = ::CreateSolidBrush(pressed ? kBackPressed : kBackColor);
    HGDIOBJ old_brush = ::SelectObject(dc, brush);
    // Without an outline pen GDI draws the shape a pixel smaller to the right and bottom, which
    // the + 1 below makes up for.
    HGDIOBJ old_pen = ::SelectObject(dc, ::GetStockObject(NULL_PEN));
    const int round = scale(12, dpi);
    ::RoundRect(dc, rect.left, rect.top, rect.right + 1, rect.bottom + 1, round, round);
    ::SelectObject(dc, old_pen);
    ::SelectObject(dc, old_brush);
    ::DeleteObject(brush);
    HGDIOBJ old_font = ::SelectObject(dc, font_);
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, kText);
    RECT text = rect;
    ::DrawTextW(dc, back_text_.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_NOPREFIX);
    ::SelectObject(dc, old_font);
    return;
  }
  fill(dc, rect, pressed ? (button == kClose ? kClosePressed : kPressed) : kBackground);
  const int size = scale(kGlyphSize, dpi);
  // Centres the glyph's square: in a 46 by 32 button at 96 dpi the 10 px glyph starts at 18, 11.
  const int left = (rect.left + rect.right - size) / 2;
  const int top = (rect.top + rect.bottom - size) / 2;
  HPEN pen = ::CreatePen(PS_SOLID, std::max(1, scale(1, dpi)), kText);
  HGDIOBJ old_pen = ::SelectObject(dc, pen);
  // The null brush leaves the inside of the maximise and restore rectangles in the button's
  // colour.
  HGDIOBJ old_brush = ::SelectObject(dc, ::GetStockObject(NULL_BRUSH));
  switch (button) {
    case kMinimize:
      ::MoveToEx(dc, left, top + size / 2, nullptr);
      ::LineTo(dc, left + size, top + size / 2);
      break;
    case kMaximize:
      // Read from the parent at drawing time, so the glyph needs no state of its own.
      if (::IsZoomed(parent_)) {
        // Two overlapping windows: restore.
        const int step = std::max(2, size / 4);
        ::Rectangle(dc, left, top + step, left + size - step, top + size);
        ::MoveToEx(dc, left + step, top + step, nullptr);
        ::LineTo(dc, left + step, top);
        ::LineTo(dc, left + size, top);
        ::LineTo(dc, left + size, top + size - step);
        ::LineTo(dc, left + size - step, top + size - step);
      } else {
        ::Rectangle(dc, left, top, left + size, top + size);
      }
      break;
    // LineTo leaves out its end point, so both strokes run one pixel further to reach the corners.
    case kClose:
      ::MoveToEx(dc, left, top, nullptr);
      ::LineTo(dc, left + size + 1, top + size + 1);
      ::MoveToEx(dc, left + size, top, nullptr);
      ::LineTo(dc, left - 1, top + size + 1);
      break;
    case kHistoryBack:
      // An arrow to the left.
      ::MoveToEx(dc, left + size, top + size / 2, nullptr);
      ::LineTo(dc, left - 1, top + size / 2);
      ::MoveToEx(dc, left + size / 2, top, nullptr);
      ::LineTo(dc, left, top + size / 2);
      ::LineTo(dc, left + size / 2 + 1, top + size + 1);
      break;
    case kReload: {
      // Most of a circle, drawn round from the top right to the right,
      // where an arrowhead points on.
      const int right_edge = left + size, bottom = top + size, middle = top + size / 2, head = std::max(2, size / 3);
      ::Arc(dc, left, top, right_edge + 1, bottom + 1, left + size - size / 5, top + size / 8, right_edge, middle);
      ::MoveToEx(dc, right_edge - head, middle - head / 2, nullptr);
      ::LineTo(dc, right_edge, middle - head - head / 2);
      ::LineTo(dc, right_edge + head, middle - head / 2);
      break;
    }
    default: break;
  }
  ::SelectObject(dc, old_brush);
  ::SelectObject(dc, old_pen);
  ::DeleteObject(pen);
}

// The page buttons call the owner's actions without a check, so each must be callable. The window
// buttons go through press_window_control() on window_, and its result is dropped.
void TitleStrip::act(Button button) {
  // The keyboard goes back to the page, not to the button.
  ::SetFocus(parent_);
  switch (button) {
    case kHistoryBack: actions_.history_back(); break;
    case kReload: actions_.reload(); break;
    case kBack: actions_.back_to_app(); break;
    case kMinimize: (void)press_window_control(window_, WindowControl::Minimize); break;
    case kMaximize: (void)press_window_control(window_, WindowControl::Maximize); break;
    case kClose: (void)press_window_control(window_, WindowControl::Close); break;
    default: break;
  }
}

LRESULT CALLBACK TitleStrip::strip_proc(HWND strip, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<TitleStrip*>(reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams);
    // Set here because CreateWindowExW has not returned yet, and handle() passes strip_ to
    // DefWindowProcW for the messages sent during creation.
    self->strip_ = strip;
    ::SetWindowLongPtrW(strip, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<TitleStrip*>(::GetWindowLongPtrW(strip, GWLP_USERDATA));
  // Covers messages that arrive before WM_NCCREATE and those after the destructor has cleared the
  // pointer.
  if (self == nullptr) return ::DefWindowProcW(strip, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

LRESULT TitleStrip::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCHITTEST:
      // The pointer passes to the window beneath, whose hit test answers
      // for the strip as its caption: the system then moves the window,
      // snaps it, maximises it on a double click and opens its menu on a
      // right click, as on any title bar. The buttons answer for themselves.
      return HTTRANSPARENT;
    case WM_ERASEBKGND:
      // Reported as erased, since paint() fills the whole strip and a separate erase would
      // flicker.
      return 1;
    case WM_PAINT:
      paint();
      return 0;
    // Owner-drawn buttons send their drawing and click messages to their parent, which is the
    // strip.
    case WM_DRAWITEM:
      draw_button(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
      return TRUE;
    case WM_COMMAND:
      // The range test comes before the cast, so an id outside 1 to kButtonCount never becomes a
      // Button. Other button notifications are ignored.
      if (HIWORD(wparam) == BN_CLICKED && LOWORD(wparam) >= 1 && LOWORD(wparam) <= kButtonCount) {
        act(static_cast<Button>(LOWORD(wparam) - 1));
      }
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(strip_, message, wparam, lparam);
}

}  // namespace quorin::win32
