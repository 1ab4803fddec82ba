#pragma once
// Notifications shown by the desktop's notification service, for the app's
// own origins only.
#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/context.h"

namespace quorin {

// The origins, in their serialised form ("http://localhost:3000"), whose
// documents the access table admits for the window's commands in the window
// labelled `window_label`: the table's remote patterns that name one origin,
// each confirmed by the table's own decision for that origin's root.
std::vector<std::string> admitted_origins(const AppContext& context, const std::string& window_label);

// Grants the Notification API to the admitted origins and denies it to every
// other, shows a notification only while the window's top-level document is
// admitted, and calls `bring_to_front` when the user clicks one. Call before
// the view loads anything.
void attach_notifications(WebKitWebView* view, const AppContext& context, const std::string& window_label,
                          std::function<void()> bring_to_front);

}  // namespace quorin
