#pragma once
// The bridge's size limit, shared by the desktop process, the WebKitGTK web
// process extension (which links nothing of the core) and the WebView2 host.
//
// What a real page sends is tiny: window commands take nothing, and an update
// address is a URL, which engines cap at 2 MiB (Chromium's limit; WebKit's own
// is lower in practice). 4 MiB holds the longest such address even with every
// character escaped in its JSON text, and keeps a page from making the desktop
// process swallow hundreds of megabytes. Transports refuse more before they
// send or read it.
#include <cstddef>
#include <string>
#include <string_view>

namespace quorin::bridge {

// The most argument bytes (UTF-8 JSON text or raw bytes) one call may carry.
inline constexpr std::size_t kMaxArgumentBytes = 4 * 1024 * 1024;

// "Command {cmd} arguments exceed the bridge limit of 4194304 bytes"
inline std::string too_large_text(std::string_view command) {
  return "Command " + std::string(command) + " arguments exceed the bridge limit of " +
         std::to_string(kMaxArgumentBytes) + " bytes";
}

}  // namespace quorin::bridge
