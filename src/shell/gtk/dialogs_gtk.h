#pragma once
// Script dialogs and print requests, judged by the document that asked.
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/context.h"

namespace quorin {

// Script dialogs and window.print() named by, and judged by, the document that
// asked (shell/page_dialogs.h). Call before the view loads anything.
void attach_page_dialogs(GtkWindow* window, WebKitWebView* view, const AppContext& context,
                         const std::string& window_label);

}  // namespace quorin
