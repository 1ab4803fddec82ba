#pragma once
// A notice of the shell's own over the page area for slow work the user is
// waiting on (an update's download): a GTK widget beside the web view, which
// no page script can reach.
#include <string>

#include <gtk/gtk.h>

namespace quorin::gtk {

// Shows `text` in the lower left corner of the page area until it is replaced
// or cleared; a failed one is red and has a button that dismisses it. Nothing
// in it animates: it is redrawn only when its text changes.
void show_status_notice(GtkWindow* window, bool failed, const std::string& text);
void clear_status_notice(GtkWindow* window);

}  // namespace quorin::gtk
