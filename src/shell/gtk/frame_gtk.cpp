// The frame of a frameless window on GTK 3.
//
// Resize band. Four thin strips lie over the page's border in a GtkOverlay,
// each an input-only window of its own. GDK routes the pointer to a strip by
// window stacking alone, so the page keeps every pixel outside the band and
// never sees a press inside it, and a strip's cursor belongs to the strip's own
// window, where the page's cursor changes (WebKit sets them on its own window)
// cannot override it. Catching events on the toplevel before the web view
// would leave both to a fight with WebKit. Within kResizeCornerLength of a
// corner a strip resizes diagonally, so corners are easy to hit without
// taking a square out of the page (where its close button or the scroll bars'
// arrows usually are). The band is kResizeBandWidth thick, narrower than the
// gap WebKitGTK leaves between its overlay scroll bar and the page's edge
// (the hovered bar spans 14 to 7 px in from the edge with Adwaita), so a
// scroll bar at the window's edge stays wholly the page's; a classic 13 to
// 15 px scroll bar would keep most of its width.
//
// Shadow. With an alpha visual and a compositing manager the toplevel gets a
// transparent margin of kShadowWidth around the page and paints the shadow
// there; _GTK_FRAME_EXTENTS tells the window manager where the real frame is,
// and the input shape keeps the shadow from catching clicks meant for windows
// beneath. Without a compositor nothing of this exists and the window is the
// page. Maximised or full screen, neither band nor shadow.
#include "shell/gtk/frame_gtk.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quorin {
namespace {

constexpr const char* kFrameKey = "quorin-window-frame";
constexpr double kShadowAlpha = 0.28;

enum class Side { Top, Bottom, Left, Right };
constexpr std::array kSides{Side::Top, Side::Bottom, Side::Left, Side::Right};

// GDK's window edges in declaration order, with the cursor of each.
constexpr std::array<const char*, 8> kEdgeCursors{
    "nw-resize", "n-resize", "ne-resize", "w-resize", "e-resize", "sw-resize", "s-resize", "se-resize"};

struct Frame {
  GtkWindow* window = nullptr;
  GtkWidget* overlay = nullptr;
  std::array<GtkWidget*, 4> strips{};
  std::array<GdkCursor*, 8> cursors{};
  bool resizable = true;
  bool shadow_wanted = false;  // configured, and the window has an alpha visual
  bool composited = false;
  bool maximized_or_fullscreen = false;
  Size min_page{};
  std::optional<Size> max_page;

  ~Frame() {
    for (GdkCursor* cursor : cursors) {
      if (cursor) g_object_unref(cursor);
    }
  }

  int margin() const { return shadow_wanted && composited && !maximized_or_fullscreen ? kShadowWidth : 0; }
};

Frame* frame_of(gpointer window) { return static_cast<Frame*>(g_object_get_data(G_OBJECT(window), kFrameKey)); }

GdkWindowEdge edge_at(Side side, double along, int length) {
  const bool low = along < kResizeCornerLength;
  const bool high = along >= length - kResizeCornerLength;
  switch (side) {
    case Side::Top: return low ? GDK_WINDOW_EDGE_NORTH_WEST : high ? GDK_WINDOW_EDGE_NORTH_EAST : GDK_WINDOW_EDGE_NORTH;
    case Side::Bottom: return low ? GDK_WINDOW_EDGE_SOUTH_WEST : high ? GDK_WINDOW_EDGE_SOUTH_EAST : GDK_WINDOW_EDGE_SOUTH;
    case Side::Left: return low ? GDK_WINDOW_EDGE_NORTH_WEST : high ? GDK_WINDOW_EDGE_SOUTH_WEST : GDK_WINDOW_EDGE_WEST;
    case Side::Right: return low ? GDK_WINDOW_EDGE_NORTH_EAST : high ? GDK_WINDOW_EDGE_SOUTH_EAST : GDK_WINDOW_EDGE_EAST;
  }
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

Side side_of(GtkWidget* strip) { return static_cast<Side>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(strip), "side"))); }

GdkWindowEdge edge_under(GtkWidget* strip, double x, double y) {
  Side side = side_of(strip);
  bool horizontal = side == Side::Top || side == Side::Bottom;
  return edge_at(side, horizontal ? x : y,
                 horizontal ? gtk_widget_get_allocated_width(strip) : gtk_widget_get_allocated_height(strip));
}

void show_cursor(Frame& frame, GdkWindow* where, GdkWindowEdge edge) {
  GdkCursor*& cursor = frame.cursors[static_cast<std::size_t>(edge)];
  if (!cursor) cursor = gdk_cursor_new_from_name(gdk_window_get_display(where), kEdgeCursors[edge]);
  if (gdk_window_get_cursor(where) != cursor) gdk_window_set_cursor(where, cursor);
}

gboolean on_strip_motion(GtkWidget* strip, GdkEventMotion* event, gpointer frame) {
  show_cursor(*static_cast<Frame*>(frame), event->window, edge_under(strip, event->x, event->y));
  return TRUE;
}

gboolean on_strip_enter(GtkWidget* strip, GdkEventCrossing* event, gpointer frame) {
  show_cursor(*static_cast<Frame*>(frame), event->window, edge_under(strip, event->x, event->y));
  return TRUE;
}

gboolean on_strip_press(GtkWidget* strip, GdkEventButton* event, gpointer data) {
  auto* frame = static_cast<Frame*>(data);
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return TRUE;
  gtk_window_begin_resize_drag(frame->window, edge_under(strip, event->x, event->y),
                               static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                               static_cast<gint>(event->y_root), event->time);
  return TRUE;
}

GtkWidget* make_strip(Frame& frame, Side side) {
  GtkWidget* strip = gtk_event_box_new();
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(strip), FALSE);
  g_object_set_data(G_OBJECT(strip), "side", GINT_TO_POINTER(static_cast<int>(side)));
  bool horizontal = side == Side::Top || side == Side::Bottom;
  gtk_widget_set_size_request(strip, horizontal ? -1 : kResizeBandWidth, horizontal ? kResizeBandWidth : -1);
  gtk_widget_set_halign(strip, side == Side::Left ? GTK_ALIGN_START : side == Side::Right ? GTK_ALIGN_END : GTK_ALIGN_FILL);
  gtk_widget_set_valign(strip, side == Side::Top ? GTK_ALIGN_START : side == Side::Bottom ? GTK_ALIGN_END : GTK_ALIGN_FILL);
  gtk_widget_add_events(strip, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_ENTER_NOTIFY_MASK);
  g_signal_connect(strip, "motion-notify-event", G_CALLBACK(on_strip_motion), &frame);
  g_signal_connect(strip, "enter-notify-event", G_CALLBACK(on_strip_enter), &frame);
  g_signal_connect(strip, "button-press-event", G_CALLBACK(on_strip_press), &frame);
  return strip;
}

// The window manager sizes the toplevel, which is the page plus the margin.
void apply_size_limits(Frame& frame) {
  const int extra = 2 * frame.margin();
  GdkGeometry hints{};
  auto flags = GDK_HINT_MIN_SIZE;
  hints.min_width = static_cast<gint>(std::ceil(frame.min_page.width)) + extra;
  hints.min_height = static_cast<gint>(std::ceil(frame.min_page.height)) + extra;
  if (frame.max_page) {
    flags = static_cast<GdkWindowHints>(flags | GDK_HINT_MAX_SIZE);
    hints.max_width = std::max(static_cast<gint>(frame.max_page->width) + extra, hints.min_width);
    hints.max_height = std::max(static_cast<gint>(frame.max_page->height) + extra, hints.min_height);
  }
  gtk_window_set_geometry_hints(frame.window, nullptr, &hints, flags);
}

// Frame extents and input shape follow the margin; GDK needs the native window.
void apply_margin_to_gdk_window(Frame& frame) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(frame.window));
  if (!gdk_window || !frame.shadow_wanted) return;
  const int m = frame.margin();
  gdk_window_set_shadow_width(gdk_window, m, m, m, m);
  if (m == 0) {
    gdk_window_input_shape_combine_region(gdk_window, nullptr, 0, 0);
    return;
  }
  cairo_rectangle_int_t page{m, m, gdk_window_get_width(gdk_window) - 2 * m, gdk_window_get_height(gdk_window) - 2 * m};
  cairo_region_t* region = cairo_region_create_rectangle(&page);
  gdk_window_input_shape_combine_region(gdk_window, region, 0, 0);
  cairo_region_destroy(region);
}

void update(Frame& frame) {
  const int m = frame.margin();
  gtk_widget_set_margin_start(frame.overlay, m);
  gtk_widget_set_margin_end(frame.overlay, m);
  gtk_widget_set_margin_top(frame.overlay, m);
  gtk_widget_set_margin_bottom(frame.overlay, m);
  const bool band = frame.resizable && !frame.maximized_or_fullscreen;
  for (GtkWidget* strip : frame.strips) gtk_widget_set_visible(strip, band);
  apply_size_limits(frame);
  apply_margin_to_gdk_window(frame);
  gtk_widget_queue_draw(GTK_WIDGET(frame.window));
}

gboolean on_window_state(GtkWidget* window, GdkEventWindowState* event, gpointer) {
  Frame* frame = frame_of(window);
  bool now = (event->new_window_state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0;
  if (frame && now != frame->maximized_or_fullscreen) {
    frame->maximized_or_fullscreen = now;
    update(*frame);
  }
  return FALSE;
}

void on_composited_changed(GdkScreen* screen, gpointer window) {
  if (Frame* frame = frame_of(window)) {
    frame->composited = gdk_screen_is_composited(screen);
    update(*frame);
  }
}

void on_realize_or_allocate(GtkWidget* window) {
  if (Frame* frame = frame_of(window)) apply_margin_to_gdk_window(*frame);
}

// A soft edge: rings of rising opacity towards the page.
void paint_shadow(cairo_t* cr, int width, int height, int margin) {
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  for (int i = 0; i < margin; ++i) {
    double t = static_cast<double>(i + 1) / margin;
    cairo_set_source_rgba(cr, 0, 0, 0, kShadowAlpha * t * t * t);
    cairo_rectangle(cr, i, i, width - 2 * i, height - 2 * i);
    cairo_rectangle(cr, i + 1, i + 1, width - 2 * i - 2, height - 2 * i - 2);
    cairo_fill(cr);
  }
}

// Runs before GtkWindow's own drawing, which paints no background on an
// app-paintable window; the page and the band are drawn over this.
gboolean on_draw(GtkWidget* window, cairo_t* cr, gpointer) {
  Frame* frame = frame_of(window);
  if (!frame || !frame->shadow_wanted) return FALSE;
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  if (int m = frame->margin(); m > 0) {
    paint_shadow(cr, gtk_widget_get_allocated_width(window), gtk_widget_get_allocated_height(window), m);
  }
  cairo_restore(cr);
  return FALSE;
}

}  // namespace

void install_window_frame(GtkWindow* window, GtkWidget* page, const WindowSettings& s) {
  auto* frame = new Frame;
  g_object_set_data_full(G_OBJECT(window), kFrameKey, frame, [](gpointer p) { delete static_cast<Frame*>(p); });
  frame->window = window;
  frame->resizable = s.resizable;
  // Without a configured minimum the band still needs its corners apart, and
  // the page never shrinks to nothing.
  frame->min_page = s.min_size.value_or(Size{2.0 * kResizeCornerLength, 2.0 * kResizeCornerLength});
  frame->max_page = s.max_size;

  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
  GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
  frame->composited = gdk_screen_is_composited(screen);
  // A native frame draws its own shadow; the visual cannot change after
  // realisation, so a compositor that starts later only gets the shadow if
  // one was running when the window opened.
  if (s.shadow && !s.decorations && rgba && frame->composited) {
    frame->shadow_wanted = true;
    gtk_widget_set_visual(GTK_WIDGET(window), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
    g_signal_connect(window, "draw", G_CALLBACK(on_draw), nullptr);
    g_signal_connect_object(screen, "composited-changed", G_CALLBACK(on_composited_changed), window, static_cast<GConnectFlags>(0));
    g_signal_connect(window, "realize", G_CALLBACK(on_realize_or_allocate), nullptr);
    g_signal_connect_after(window, "size-allocate", G_CALLBACK(on_realize_or_allocate), nullptr);
    const int m = frame->margin();
    gtk_window_set_default_size(window, static_cast<gint>(s.width) + 2 * m, static_cast<gint>(s.height) + 2 * m);
  }

  frame->overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(frame->overlay), page);
  for (std::size_t i = 0; i < kSides.size(); ++i) {
    frame->strips[i] = make_strip(*frame, kSides[i]);
    gtk_overlay_add_overlay(GTK_OVERLAY(frame->overlay), frame->strips[i]);
  }
  gtk_container_add(GTK_CONTAINER(window), frame->overlay);
  gtk_widget_show(frame->overlay);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), nullptr);
  frame->maximized_or_fullscreen = s.maximized || s.fullscreen;
  update(*frame);
}

}  // namespace quorin
