#pragma once
// The shell's keys (shell/shell_keys.h) as the WebView2 runtime reports them:
// every key with Ctrl, and the function keys, reach the host before the page
// (ICoreWebView2Controller::add_AcceleratorKeyPressed).
#include <windows.h>

#include <optional>

#include "shell/shell_keys.h"

namespace quorin::win32 {

// The key a key-down of `virtual_key` is, with the modifiers held now.
std::optional<ShellKey> shell_key_of(UINT virtual_key);

}  // namespace quorin::win32
