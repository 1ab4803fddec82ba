#pragma once
// Recovery when the page's web process ends, hangs or the app cannot be
// reached: the built-in pages and their retry (shell/recovery.h decides).
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/context.h"

namespace quorin {

void attach_page_recovery(GtkWindow* window, WebKitWebView* view, const AppContext& context,
                          const std::string& window_label, const std::string& app_address);

// Whether `view` shows one of the shell's built-in pages.
bool shows_builtin_page(WebKitWebView* view);

// Reloads the page of `view`; on a built-in page, that is its Retry.
void reload_page(WebKitWebView* view);

}  // namespace quorin
