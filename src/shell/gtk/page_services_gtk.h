#pragma once
// Desktop services a web app expects from its window: notifications shown by
// the desktop's notification service, folder choosers for file inputs, and
// printing from the keyboard.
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

// <input type=file webkitdirectory> opens a folder chooser; other file inputs
// keep the engine's file chooser.
void attach_file_chooser(WebKitWebView* view);

// Script dialogs and window.print() named by, and judged by, the document that
// asked (shell/page_dialogs.h). Call before the view loads anything.
void attach_page_dialogs(GtkWindow* window, WebKitWebView* view, const AppContext& context,
                         const std::string& window_label);

// Opens the print dialog for the page (print_gtk.cpp).
void print_page(WebKitWebView* view);

// The shell's keys (shell/shell_keys.h), acted on where the page let them
// through: reload, print, and zoom where `zoom_keys`, the developer tools
// where `devtools`.
void attach_shell_keys(WebKitWebView* view, const AppContext& context, const std::string& window_label,
                       bool zoom_keys, bool devtools);

}  // namespace quorin
