#pragma once
// What a Win32 window holds for the page it shows: the WebView2 host. Its own
// library, so a test program of the window shell can link a stand-in that
// shows no page.
#include <windows.h>

#include <functional>
#include <memory>
#include <optional>

#include "shell/app.h"
#include "shell/win32/dpi_win32.h"

namespace quorin::win32 {

// The strip along each edge of a frameless, resizable window, restored,
// that the page leaves uncovered: the runtime's child window takes the
// pointer wherever it lies, so the window's own hit test answers for resize
// edges only where the page is not, and paints it in the page's colour
// (PageHost::background). 4 px at 96 dpi, at the window's scaling;
// 0 where the window has no resize edges of its own (a system frame,
// maximised, minimised, or not resizable) and the page fills the client area.
inline constexpr int kResizeBandWidth = 4;

inline int resize_band_width(HWND window, const WindowSettings& settings) {
  if (settings.decorations || !settings.resizable || ::IsZoomed(window) || ::IsIconic(window)) return 0;
  return scale(kResizeBandWidth, window);
}

class PageHost {
 public:
  virtual ~PageHost() = default;
  // The window's client area changed size (also on DPI changes, which reach
  // the window as a new size).
  virtual void resize() = 0;
  // The window moved: the page's popups (menus, pickers) follow it.
  virtual void moved() = 0;
  // The window was activated: the keyboard goes to the page.
  virtual void focus() = 0;
  // Whether the screen point is on a caption the host shows for the window
  // (where a press moves it).
  virtual bool caption_at(POINT) const { return false; }
  // The window button of the page at the screen point, as the hit test
  // names it (HTMINBUTTON, HTMAXBUTTON, HTCLOSE), or HTNOWHERE.
  virtual LRESULT control_at(POINT) const { return HTNOWHERE; }
  // Shows `address`, now or as soon as the page can be shown.
  virtual void open(const std::string& address) = 0;
  // The colour the window shows where the page leaves it uncovered (the
  // resize band), so that the band reads as the page's edge; nothing keeps
  // the window class's own.
  virtual std::optional<COLORREF> background() const { return std::nullopt; }
};

struct PageHostOptions {
  HWND window = nullptr;
  const AppContext* context = nullptr;
  const WindowSettings* settings = nullptr;
  Window* shell_window = nullptr;  // the window commands act on
  const CommandHandler* handler = nullptr;
  // The page cannot be shown at all (the runtime refused the environment or
  // the controller): start-up failed.
  std::function<void(const Error&)> fatal;
};

// Starts the page in `options.window`; the host lives as long as the window.
std::unique_ptr<PageHost> attach_page_host(const PageHostOptions& options);

}  // namespace quorin::win32
