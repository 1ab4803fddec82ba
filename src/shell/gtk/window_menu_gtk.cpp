#include "shell/gtk/window_menu_gtk.h"

namespace quorin::gtk {
namespace {

// Lives as long as the menu: its items call into it.
struct MenuData {
  WindowMenuActions actions;
  GtkWindow* window;  // weak: the menu is attached to it and goes with it
  guint32 time;
  int root_x;
  int root_y;
};

void add_item(GtkWidget* menu, const char* label, bool sensitive, void (*run)(MenuData*), MenuData* data) {
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
  gtk_widget_set_sensitive(item, sensitive);
  g_signal_connect_swapped(item, "activate", G_CALLBACK(run), data);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
}

// Move and Size follow the keyboard and the pointer as the window manager's
// own entries do: button 0 asks it for a keyboard-driven move or resize.
void begin_move(MenuData* data) {
  gtk_window_begin_move_drag(data->window, 0, data->root_x, data->root_y, data->time);
}
void begin_size(MenuData* data) {
  gtk_window_begin_resize_drag(data->window, GDK_WINDOW_EDGE_SOUTH_EAST, 0, data->root_x, data->root_y, data->time);
}

void show_own_menu(GtkWindow* window, const GdkEvent* trigger, const WindowMenuActions& actions) {
  double x = 0, y = 0;
  gdk_event_get_root_coords(trigger, &x, &y);
  auto* data = new MenuData{actions, window, gdk_event_get_time(trigger), static_cast<int>(x), static_cast<int>(y)};
  const bool maximized = actions.maximized && actions.maximized();

  GtkWidget* menu = gtk_menu_new();
  g_object_set_data_full(G_OBJECT(menu), "quorin-window-menu", data,
                         [](gpointer p) { delete static_cast<MenuData*>(p); });
  add_item(menu, "_Restore", maximized, [](MenuData* d) { d->actions.restore(); }, data);
  add_item(menu, "_Move", !maximized, begin_move, data);
  add_item(menu, "_Size", !maximized && gtk_window_get_resizable(window), begin_size, data);
  add_item(menu, "Mi_nimize", true, [](MenuData* d) { d->actions.minimize(); }, data);
  add_item(menu, "Ma_ximize", !maximized, [](MenuData* d) { d->actions.maximize(); }, data);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  add_item(menu, "_Close", true, [](MenuData* d) { d->actions.close(); }, data);
  gtk_widget_show_all(menu);
  gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(window), nullptr);
  // Gone once closed, whichever way: an entry chosen, Escape, a click elsewhere.
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkWidget* self) {
                     g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer w) -> gboolean {
                       gtk_widget_destroy(GTK_WIDGET(w));
                       return G_SOURCE_REMOVE;
                     }, self, nullptr);
                   }), nullptr);
  gtk_menu_popup_at_pointer(GTK_MENU(menu), trigger);
}

}  // namespace

void show_window_menu(GtkWindow* window, const GdkEvent* trigger, const WindowMenuActions& actions) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk_window || !trigger) return;
  GdkEvent* event = gdk_event_copy(trigger);
  const bool shown = gdk_window_show_window_menu(gdk_window, event);
  if (!shown) show_own_menu(window, event, actions);
  gdk_event_free(event);
}

}  // namespace quorin::gtk
