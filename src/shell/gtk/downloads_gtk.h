#pragma once
// Downloads that happen only with the user's consent, in the user's download
// folder, never replacing a file.
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/context.h"

namespace quorin {

void attach_download_guard(GtkWindow* window, WebKitWebView* view, const AppContext& context,
                           const std::string& window_label);

}  // namespace quorin
