#pragma once
// What the window attaches to its web view beyond the bridge: downloads that
// happen only with the user's consent, a notice area that says where they went,
// and recovery when the page's web process ends or the app cannot be reached.
// Each piece keeps its state on the web view and goes with it.
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/context.h"
#include "shell/origin_rules.h"

namespace quorin {

// Lets the window show short notices over its page: in the overlay that is
// the window's child (the frame's), or in one put around the child. Called
// once, after the page is in the window and before it is shown.
void install_notice_area(GtkWindow* window);
// Shows `text` over the bottom of the page area for a few seconds; with a
// `folder`, the notice offers to open it; with `copy`, to copy that text.
void show_window_notice(GtkWindow* window, const std::string& text, const std::string& folder = {},
                        const std::string& copy = {});

void attach_download_guard(GtkWindow* window, WebKitWebView* view, const AppContext& context,
                           const std::string& window_label);
void attach_page_recovery(GtkWindow* window, WebKitWebView* view, const AppContext& context,
                          const std::string& window_label, const std::string& app_address);
// Whether `view` shows one of the shell's built-in pages.
bool shows_builtin_page(WebKitWebView* view);
// Reloads the page of `view`; on a built-in page, that is its Retry.
void reload_page(WebKitWebView* view);

}  // namespace quorin
