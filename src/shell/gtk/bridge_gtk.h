#pragma once
// The WebKitGTK transport of the script bridge, desktop-process half: hears the
// web-process extension's messages for one web view, judges each by the
// address the extension read from the calling document, and answers it.
#include <functional>
#include <optional>
#include <string>

#include "base/unique_handle.h"
#include "shell/access.h"
#include "shell/app.h"

typedef struct _GVariant GVariant;
typedef union _GdkEvent GdkEvent;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserMessage WebKitUserMessage;

namespace quorin::gtk {

struct GdkEventTraits {
  static GdkEvent* invalid() { return nullptr; }
  static void close(GdkEvent* event);
};
using unique_gdk_event = unique_handle<GdkEvent*, GdkEventTraits>;

// What a title-bar gesture does to the window. A move starts from where the
// primary button went down, in root-window coordinates; the window menu opens
// where the secondary button went down.
struct WindowMoves {
  std::function<void(int root_x, int root_y)> begin_move;
  std::function<void()> toggle_maximize;
  std::function<void(const GdkEvent* press)> show_menu;
};

class BridgeTransport {
 public:
  BridgeTransport(const AppContext& context, const CommandHandler& handler, Window& window,
                  std::string webview_label, WindowMoves moves);
  BridgeTransport(const BridgeTransport&) = delete;
  BridgeTransport& operator=(const BridgeTransport&) = delete;

  void attach(WebKitWebView* view);

  // What the web-process extension is started with: the page-side library (or
  // nothing when the configuration injects no script API) and the platform's
  // drag threshold.
  static GVariant* extension_data(const AppContext& context);

 private:
  void on_invoke(WebKitUserMessage* message);
  void on_preflight(WebKitUserMessage* message);
  void on_drag(WebKitUserMessage* message);
  bool primary_button_held() const;

  struct Press {
    double root_x;
    double root_y;
  };

  const AppContext& context_;
  const CommandHandler& handler_;
  Window& window_;
  std::string webview_label_;
  WindowMoves moves_;
  AccessCache access_;
  // The primary-button press now held on the web view, as GDK reported it.
  std::optional<Press> press_;
  // The last secondary-button press on the web view, until a window menu
  // opens for it.
  unique_gdk_event menu_press_;
  WebKitWebView* view_ = nullptr;
};

// How far the pointer moves with the button down before it drags, as the
// desktop is set (the page's title bar and the shell's strip alike).
int drag_threshold();

}  // namespace quorin::gtk
