#pragma once
// Where the window's page may take the user: new windows go to the user's
// browser or mail program, the app's own links out of it too, and while the
// top-level document is not the app's the shell shows its own title strip
// with the way back.
#include <functional>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app.h"

namespace quorin {

// Call once, after the window's frame is installed and before it is shown.
// `app_address` is where "Back to QUORIN" goes.
void attach_link_policy(GtkWindow* gtk_window, WebKitWebView* view, Window& window, const AppContext& context,
                        const std::string& window_label, const std::string& app_address);

// The extension's word that the top-level document has been drawn
// (messages::kPageShown): its address, and whether it has a title bar.
struct PageShown {
  std::string address;
  bool title_bar = false;
};
std::optional<PageShown> page_shown_of(WebKitUserMessage* message);

// Whether the shell's title strip shows above the page of `view`.
bool title_strip_shown(WebKitWebView* view);

}  // namespace quorin
