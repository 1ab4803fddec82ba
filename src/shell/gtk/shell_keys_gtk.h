#pragma once
// The keys the shell answers itself (shell/shell_keys.h).
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/context.h"

namespace quorin {

// The shell's keys (shell/shell_keys.h), acted on where the page let them
// through: reload, print, and zoom where `zoom_keys`, the developer tools
// where `devtools`.
void attach_shell_keys(WebKitWebView* view, const AppContext& context, const std::string& window_label,
                       bool zoom_keys, bool devtools);

}  // namespace quorin
