#pragma once
// What pages ask of the window beyond the bridge: new windows and permissions.
#include <string>
#include <string_view>

#include "WebView2.h"
#include "shell/context.h"
#include "shell/origin_rules.h"

namespace quorin::win32 {

// Hands an http, https or mailto address to the system's handler for it
// (the user's browser or mail program); any other address opens nothing, and
// neither does one within a second of the last one handed out (one user
// action, one address).
void open_outside(std::string_view uri);

// New-window requests never open a second window: one made by the user in a
// document the access table admits, for an http, https or mailto address,
// goes to the system's handler for that address; every other is dropped.
// Notification permission is granted to admitted origins and denied to every
// other, for the request only; other permissions keep the runtime's own
// handling. A scheme that Windows hands to another program is never left to
// the runtime: a user's mail link from an admitted document goes to the
// system, every other request is cancelled.
void watch_page_requests(ICoreWebView2* webview, const AppContext& context, const std::string& window_label);

}  // namespace quorin::win32
