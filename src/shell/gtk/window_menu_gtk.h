#pragma once
// The window menu (restore, move, size, minimise, maximise, close) that a
// native title bar opens on a right click, for the page's own title bar.
#include <gtk/gtk.h>

#include <functional>

namespace quorin::gtk {

struct WindowMenuActions {
  std::function<bool()> maximized;
  std::function<void()> minimize;
  std::function<void()> maximize;
  std::function<void()> restore;
  std::function<void()> close;
};

// Asks the window manager to open its window menu at `trigger`, a button
// press on the page; a window manager that offers none (openbox, for one,
// does not announce _GTK_SHOW_WINDOW_MENU) gets the shell's own menu with
// the same entries instead.
void show_window_menu(GtkWindow* window, const GdkEvent* trigger, const WindowMenuActions& actions);

}  // namespace quorin::gtk
