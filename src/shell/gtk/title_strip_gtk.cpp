// The shell's own title strip, shown above the page while the top-level
// document is not the app's. A foreign page draws no title bar the shell can
// use (the app's page-drawn bar is gone with the app), so without it the
// frameless window could not be moved, minimised, closed or taken back to the
// app. It is a GTK widget beside the web view, not in it: page scripts cannot
// reach, cover, restyle or click it, whatever events they make up.
#include "shell/gtk/title_strip_gtk.h"

#include <cmath>
#include <optional>

#include "shell/gtk/bridge_gtk.h"
#include "shell/gtk/recovery_gtk.h"
#include "shell/title_strip_rule.h"
#include "shell/window_controls.h"

namespace quorin {

namespace {

constexpr const char* kHistoryBackGlyph = "\u2190";
constexpr const char* kReloadGlyph = "\u21bb";
constexpr const char* kMinimizeGlyph = "\u2013";
constexpr const char* kMaximizeGlyph = "\u25a1";
constexpr const char* kRestoreGlyph = "\u2750";
constexpr const char* kCloseGlyph = "\u2715";
constexpr int kStripHeight = 36;

constexpr const char* kStripStyle =
    ".quorin-strip { background-color: #171a21; }"
    ".quorin-strip label { color: #ffffff; }"
    ".quorin-strip .quorin-strip-product { font-weight: bold; }"
    ".quorin-strip .quorin-strip-host { color: #aab0c0; }"
    ".quorin-strip button { background-color: transparent; background-image: none; border: 0; border-radius: 0;"
    "  box-shadow: none; text-shadow: none; color: #ffffff; min-height: 36px; min-width: 46px; padding: 0; }"
    ".quorin-strip button:hover { background-color: rgba(255, 255, 255, 0.12); }"
    ".quorin-strip button.quorin-strip-close:hover { background-color: #c42b1c; }"
    ".quorin-strip button.quorin-strip-back { background-color: #5b5bd6; border-radius: 6px; min-height: 26px;"
    "  padding: 0 14px; margin: 5px 10px; }"
    ".quorin-strip button.quorin-strip-back:hover { background-color: #6e6ee0; }";

void add_class(GtkWidget* widget, const char* name) {
  gtk_style_context_add_class(gtk_widget_get_style_context(widget), name);
}

void install_style_once(GtkWidget* widget) {
  static bool installed = false;
  if (installed) return;
  installed = true;
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, kStripStyle, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(widget), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

}  // namespace

class TitleStrip {
 public:
  GtkWindow* gtk_window = nullptr;
  WebKitWebView* view = nullptr;
  Window* window = nullptr;
  std::function<void()> back_to_app;
  GtkWidget* history_back = nullptr;
  GtkWidget* bar = nullptr;
  GtkWidget* host = nullptr;
  GtkWidget* maximize = nullptr;
  struct Press {
    double root_x;
    double root_y;
  };
  std::optional<Press> press;

  void toggle_maximize() { (void)press_window_control(*window, WindowControl::Maximize); }

  // As on a native title bar: a press alone does nothing, a drag past the
  // threshold moves the window from where the button went down, a double
  // click toggles maximise (so the first press must not start a move that
  // would take the second).
  static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<TitleStrip*>(data);
    if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
    if (event->type == GDK_2BUTTON_PRESS) {
      self->press.reset();
      self->toggle_maximize();
    } else if (event->type == GDK_BUTTON_PRESS) {
      self->press = Press{event->x_root, event->y_root};
    }
    return TRUE;
  }

  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    auto* self = static_cast<TitleStrip*>(data);
    if (!self->press) return FALSE;
    if (!(event->state & GDK_BUTTON1_MASK)) {
      self->press.reset();
      return FALSE;
    }
    const int threshold = gtk::drag_threshold();
    if (std::abs(event->x_root - self->press->root_x) <= threshold &&
        std::abs(event->y_root - self->press->root_y) <= threshold) {
      return TRUE;
    }
    gtk_window_begin_move_drag(self->gtk_window, GDK_BUTTON_PRIMARY, static_cast<gint>(std::lround(self->press->root_x)),
                               static_cast<gint>(std::lround(self->press->root_y)), event->time);
    self->press.reset();
    return TRUE;
  }

  static gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    if (event->button == GDK_BUTTON_PRIMARY) static_cast<TitleStrip*>(data)->press.reset();
    return FALSE;
  }

  // Back shows only where the window's history has a page before this one.
  static void on_history_changed(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer bar) {
    auto* self = static_cast<TitleStrip*>(g_object_get_data(G_OBJECT(bar), "quorin-title-strip"));
    if (self == nullptr) return;
    gtk_widget_set_visible(self->history_back, webkit_web_view_can_go_back(self->view));
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<TitleStrip*>(data);
    if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) {
      const bool maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
      gtk_button_set_label(GTK_BUTTON(self->maximize), maximized ? kRestoreGlyph : kMaximizeGlyph);
    }
    return FALSE;
  }
};

namespace {

enum class Action { HistoryBack, Reload, BackToApp, Minimize, ToggleMaximize, Close };

void act(TitleStrip* strip, Action action) {
  switch (action) {
    case Action::HistoryBack: webkit_web_view_go_back(strip->view); break;
    case Action::Reload: reload_page(strip->view); break;
    case Action::BackToApp: strip->back_to_app(); break;
    case Action::Minimize: (void)strip->window->minimize(); break;
    case Action::ToggleMaximize: strip->toggle_maximize(); break;
    case Action::Close: (void)strip->window->request_close(); break;
  }
}

GtkWidget* strip_button(const char* label, const char* css_class, TitleStrip* strip, Action action,
                        std::string_view name = {}) {
  GtkWidget* button = gtk_button_new_with_label(label);
  if (!name.empty()) {
    // A glyph says nothing to assistive technology; its name does.
    const std::string text(name);
    gtk_widget_set_tooltip_text(button, text.c_str());
    atk_object_set_name(gtk_widget_get_accessible(button), text.c_str());
  }
  gtk_widget_set_focus_on_click(button, FALSE);
  gtk_widget_set_can_focus(button, FALSE);
  if (css_class) add_class(button, css_class);
  g_object_set_data(G_OBJECT(button), "quorin-strip-action", GINT_TO_POINTER(static_cast<int>(action)));
  g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer data) {
                     const int action = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), "quorin-strip-action"));
                     act(static_cast<TitleStrip*>(data), static_cast<Action>(action));
                   }),
                   strip);
  return button;
}

}  // namespace

TitleStrip* install_title_strip(GtkWindow* gtk_window, WebKitWebView* view, Window& window, const std::string& product,
                                std::function<void()> back_to_app) {
  GtkWidget* page = GTK_WIDGET(view);
  GtkWidget* parent = gtk_widget_get_parent(page);
  if (!parent) return nullptr;
  install_style_once(page);

  auto* strip = new TitleStrip;
  strip->gtk_window = gtk_window;
  strip->view = view;
  strip->window = &window;
  strip->back_to_app = std::move(back_to_app);
  g_object_set_data_full(G_OBJECT(gtk_window), "quorin-title-strip", strip,
                         [](gpointer data) { delete static_cast<TitleStrip*>(data); });

  strip->bar = gtk_event_box_new();
  add_class(strip->bar, "quorin-strip");
  gtk_widget_set_size_request(strip->bar, -1, kStripHeight);
  gtk_widget_add_events(strip->bar, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON1_MOTION_MASK);
  g_signal_connect(strip->bar, "button-press-event", G_CALLBACK(TitleStrip::on_press), strip);
  g_signal_connect(strip->bar, "motion-notify-event", G_CALLBACK(TitleStrip::on_motion), strip);
  g_signal_connect(strip->bar, "button-release-event", G_CALLBACK(TitleStrip::on_release), strip);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  // Back and Reload lead, as in any window that shows pages.
  strip->history_back =
      strip_button(kHistoryBackGlyph, nullptr, strip, Action::HistoryBack, strip_names::kHistoryBack);
  GtkWidget* reload = strip_button(kReloadGlyph, nullptr, strip, Action::Reload, strip_names::kReload);
  for (GtkWidget* button : {strip->history_back, reload}) {
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(row), button, FALSE, FALSE, 0);
  }
  GtkWidget* name = gtk_label_new(product.c_str());
  add_class(name, "quorin-strip-product");
  gtk_widget_set_margin_start(name, 14);
  strip->host = gtk_label_new("");
  add_class(strip->host, "quorin-strip-host");
  gtk_label_set_ellipsize(GTK_LABEL(strip->host), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_xalign(GTK_LABEL(strip->host), 0);
  gtk_widget_set_margin_start(strip->host, 12);
  gtk_box_pack_start(GTK_BOX(row), name, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), strip->host, TRUE, TRUE, 0);

  const std::string back_label(strip_names::kBackToApp);
  GtkWidget* back = strip_button(back_label.c_str(), "quorin-strip-back", strip, Action::BackToApp);
  GtkWidget* minimize = strip_button(kMinimizeGlyph, nullptr, strip, Action::Minimize);
  strip->maximize = strip_button(kMaximizeGlyph, nullptr, strip, Action::ToggleMaximize);
  GtkWidget* close = strip_button(kCloseGlyph, "quorin-strip-close", strip, Action::Close);
  for (GtkWidget* button : {back, minimize, strip->maximize, close}) {
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(row), button, FALSE, FALSE, 0);
  }
  gtk_box_set_spacing(GTK_BOX(row), 0);
  gtk_container_add(GTK_CONTAINER(strip->bar), row);
  gtk_widget_show_all(strip->bar);
  gtk_widget_set_no_show_all(strip->bar, TRUE);
  gtk_widget_hide(strip->bar);
  gtk_widget_set_no_show_all(strip->history_back, TRUE);
  gtk_widget_set_visible(strip->history_back, webkit_web_view_can_go_back(view));
  // Connected for as long as the strip's widget lives, which the window
  // destroys before it lets go of the strip.
  g_object_set_data(G_OBJECT(strip->bar), "quorin-title-strip", strip);
  g_signal_connect_object(webkit_web_view_get_back_forward_list(view), "changed",
                          G_CALLBACK(TitleStrip::on_history_changed), strip->bar, G_CONNECT_DEFAULT);
  g_signal_connect(gtk_window, "window-state-event", G_CALLBACK(TitleStrip::on_window_state), strip);

  // The strip takes its height from the page area instead of covering the
  // top of the page, where a foreign page keeps its own controls.
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  g_object_ref(page);
  gtk_container_remove(GTK_CONTAINER(parent), page);
  gtk_box_pack_start(GTK_BOX(column), strip->bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), page, TRUE, TRUE, 0);
  g_object_unref(page);
  gtk_container_add(GTK_CONTAINER(parent), column);
  gtk_widget_show(column);
  return strip;
}

void show_title_strip(TitleStrip* strip, const std::string& location) {
  if (!strip) return;
  gtk_label_set_text(GTK_LABEL(strip->host), location.c_str());
  gtk_widget_set_tooltip_text(strip->host, location.c_str());
  gtk_widget_show(strip->bar);
}

void hide_title_strip(TitleStrip* strip) {
  if (!strip) return;
  strip->press.reset();
  gtk_widget_hide(strip->bar);
}

}  // namespace quorin
