#pragma once
// Short notices over the page area, for what the shell did that the user
// should know (where a download went, why a link was refused).
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/glib_holders.h"

namespace quorin {

// What every notice of the shell is made of: a revealer at the bottom of the
// page area, 20 px in from its edges and placed by `halign`, holding a box of
// class "quorin-notice" (with "quorin-status" too for the status line). Each
// widget put in the box takes the notices' look through `style`; the caller
// adds the revealer to the page's overlay.
struct NoticeFrame {
  GtkWidget* revealer = nullptr;
  GtkWidget* box = nullptr;
  gtk::Ref<GtkCssProvider> provider;

  void style(GtkWidget* widget) const;
};
NoticeFrame new_notice_frame(GtkRevealerTransitionType transition, GtkAlign halign, int spacing);

// Lets the window show short notices over its page: in the overlay that is
// the window's child (the frame's), or in one put around the child. Called
// once, after the page is in the window and before it is shown.
void install_notice_area(GtkWindow* window);

// Shows `text` over the bottom of the page area for a few seconds; with a
// `folder`, the notice offers to open it; with `copy`, to copy that text.
void show_window_notice(GtkWindow* window, const std::string& text, const std::string& folder = {},
                        const std::string& copy = {});

}  // namespace quorin
