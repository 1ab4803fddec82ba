#pragma once
// The shell's own title strip, shown above the page while the top-level
// document is not the app's own page with its title bar
// (shell/title_strip_rule.h says when).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/app.h"

namespace quorin {

// Put above `view` inside its parent, hidden until shown. Its window buttons
// act on `window`; Back and Reload on the view's page; "Back to QUORIN"
// calls `back_to_app`.
class TitleStrip;
TitleStrip* install_title_strip(GtkWindow* gtk_window, WebKitWebView* view, Window& window, const std::string& product,
                                std::function<void()> back_to_app);
void show_title_strip(TitleStrip* strip, const std::string& location);
void hide_title_strip(TitleStrip* strip);

}  // namespace quorin
