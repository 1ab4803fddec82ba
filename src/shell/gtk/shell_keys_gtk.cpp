// The shell's keys (shell/shell_keys.h) on GTK. The engine hands a key event
// back to GTK after the page's own handlers when none of them called
// preventDefault(), so the shell acts only on keys the page let through, as
// a browser's shortcut would: an app that answers a key itself keeps it. The
// engine binds none of these keys itself, so the shell acts for it too.
#include <optional>

#include "shell/gtk/links_gtk.h"
#include "shell/gtk/print_gtk.h"
#include "shell/gtk/recovery_gtk.h"
#include "shell/gtk/shell_keys_gtk.h"
#include "shell/origin_rules.h"
#include "shell/shell_keys.h"

namespace quorin {
namespace {

constexpr const char* kShellKeysKey = "quorin-shell-keys";
// Each zoom key's step, as a browser's.
constexpr double kZoomStep = 1.1;

struct ShellKeys {
  const AppContext* context = nullptr;
  std::string label;
  bool zoom_keys = false;
  bool devtools = false;
};

std::optional<ShellKey> shell_key_of(const GdkEventKey* event) {
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  const guint key = gdk_keyval_to_lower(event->keyval);
  if (modifiers == 0 && key == GDK_KEY_F5) return ShellKey::Reload;
  if (modifiers == 0 && key == GDK_KEY_F12) return ShellKey::DevTools;
  if (modifiers == (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) {
    if (key == GDK_KEY_i) return ShellKey::DevTools;
    if (key == GDK_KEY_plus) return ShellKey::ZoomIn;
    return std::nullopt;
  }
  if (modifiers != GDK_CONTROL_MASK) return std::nullopt;
  switch (key) {
    case GDK_KEY_r: return ShellKey::Reload;
    case GDK_KEY_p: return ShellKey::Print;
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add: return ShellKey::ZoomIn;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract: return ShellKey::ZoomOut;
    case GDK_KEY_0:
    case GDK_KEY_KP_0: return ShellKey::ZoomReset;
    default: return std::nullopt;
  }
}

gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  const auto key = shell_key_of(event);
  if (!key) return FALSE;
  auto* self = static_cast<ShellKeys*>(data);
  auto* view = WEBKIT_WEB_VIEW(widget);
  const char* uri = webkit_web_view_get_uri(view);
  const bool admitted = uri != nullptr && admits_window_commands(*self->context, self->label, uri);
  const KeyContext context{.zoom_keys = self->zoom_keys,
                           .devtools = self->devtools,
                           .app_page_with_title_bar = admitted && !title_strip_shown(view) && !shows_builtin_page(view),
                           .admitted = admitted};
  switch (key_action(*key, context)) {
    case KeyAction::Page: return FALSE;
    case KeyAction::Reload: reload_page(view); return TRUE;
    case KeyAction::Print: print_page(view); return TRUE;
    case KeyAction::Engine: break;
  }
  const double zoom = webkit_web_view_get_zoom_level(view);
  switch (*key) {
    case ShellKey::ZoomIn: webkit_web_view_set_zoom_level(view, zoom * kZoomStep); break;
    case ShellKey::ZoomOut: webkit_web_view_set_zoom_level(view, zoom / kZoomStep); break;
    case ShellKey::ZoomReset: webkit_web_view_set_zoom_level(view, 1.0); break;
    case ShellKey::DevTools: webkit_web_inspector_show(webkit_web_view_get_inspector(view)); break;
    default: return FALSE;
  }
  return TRUE;
}

}  // namespace

void attach_shell_keys(WebKitWebView* view, const AppContext& context, const std::string& window_label, bool zoom_keys,
                       bool devtools) {
  auto* self = new ShellKeys{&context, window_label, zoom_keys, devtools};
  g_object_set_data_full(G_OBJECT(view), kShellKeysKey, self, [](gpointer data) { delete static_cast<ShellKeys*>(data); });
  // After the view's own handler, which takes every key for the page first.
  g_signal_connect_after(view, "key-press-event", G_CALLBACK(on_key_press), self);
}

}  // namespace quorin
