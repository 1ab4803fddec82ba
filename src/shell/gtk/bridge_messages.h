#pragma once
// What the web-process extension and the desktop process say to each other:
// both ends include this, so a renamed message or a changed limit cannot leave
// one of them behind.
#include <cstddef>

namespace quorin::gtk::messages {

constexpr const char* kInvoke = "quorin-invoke";
constexpr const char* kPreflight = "quorin-preflight";
constexpr const char* kDrag = "quorin-drag";
constexpr const char* kReply = "quorin-reply";
// The user activated a link: (its document's address, whether it navigates
// the top-level document in place, the link's address).
constexpr const char* kLinkActivated = "quorin-link-activated";
// A file input was clicked: (b) whether it picks a folder (webkitdirectory),
// which the engine's file-chooser request does not say.
constexpr const char* kFileInput = "quorin-file-input";

// What a real page sends is tiny: window commands take nothing, and an update
// address is a URL, which engines cap at 2 MiB (Chromium's limit; WebKit's own
// is lower in practice). 4 MiB holds the longest such address even with every
// character escaped in its JSON text, and keeps a page from making the desktop
// process swallow hundreds of megabytes. The extension refuses more before it
// sends; the desktop process does not read a message above it.
constexpr std::size_t kMaxArgumentBytes = 4 * 1024 * 1024;
constexpr const char* kTooLargeHead = "Command ";
constexpr const char* kTooLargeTail = " arguments exceed the bridge limit of 4194304 bytes";

}  // namespace quorin::gtk::messages
