#pragma once
// Short notices over the page area, for what the shell did that the user
// should know (where a download went, why a link was refused).
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quorin {

// The style of the shell's notices (class "quorin-notice", and with it
// "quorin-status" for the status line); a new reference.
GtkCssProvider* notice_style();

// Lets the window show short notices over its page: in the overlay that is
// the window's child (the frame's), or in one put around the child. Called
// once, after the page is in the window and before it is shown.
void install_notice_area(GtkWindow* window);

// Shows `text` over the bottom of the page area for a few seconds; with a
// `folder`, the notice offers to open it; with `copy`, to copy that text.
void show_window_notice(GtkWindow* window, const std::string& text, const std::string& folder = {},
                        const std::string& copy = {});

}  // namespace quorin
