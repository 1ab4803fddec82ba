#pragma once
// What the web-process extension and the desktop process say to each other:
// both ends include this, so a renamed message cannot leave one of them
// behind (the size limit both apply is in shell/bridge_limits.h).

namespace quorin::gtk::messages {

constexpr const char* kInvoke = "quorin-invoke";
constexpr const char* kPreflight = "quorin-preflight";
// A title-bar gesture of the top-level document: (its address, true, the
// kind as kDrag* below).
constexpr const char* kDrag = "quorin-drag";
constexpr unsigned char kDragMove = 0;
constexpr unsigned char kDragDoubleClick = 1;
constexpr unsigned char kDragWindowMenu = 2;
constexpr const char* kReply = "quorin-reply";
// How far the pointer goes with the button down before it drags: the
// desktop's setting (gtk-dnd-drag-threshold), sent to the extension with its
// start-up data; GTK's own default until then, or should the setting be
// unreadable.
constexpr int kDefaultDragThreshold = 8;
// The user activated a link: (its document's address, whether it navigates
// the top-level document in place, the link's address).
constexpr const char* kLinkActivated = "quorin-link-activated";
// A document is about to ask for a script dialog or printing, or is done
// asking: (its origin, whether it is the top-level document, the kind as
// kDialog* below, true before the request and false after it). The leave-page
// question has no "after": the engine asks it, if at all, right after the
// document's beforeunload listeners.
constexpr const char* kDialog = "quorin-dialog";
constexpr unsigned char kDialogAlert = 0;
constexpr unsigned char kDialogConfirm = 1;
constexpr unsigned char kDialogPrompt = 2;
constexpr unsigned char kDialogPrint = 3;
constexpr unsigned char kDialogBeforeUnload = 4;
// The top-level document has been parsed and drawn, or has finished
// loading: (its address, whether it has a title bar of its own, a
// `--app-region: drag` element along its top edge). Sent once when first
// drawn, and again if a title bar appears later.
constexpr const char* kPageShown = "quorin-page-shown";
// A file input was clicked: (b) whether it picks a folder (webkitdirectory),
// which the engine's file-chooser request does not say.
constexpr const char* kFileInput = "quorin-file-input";

}  // namespace quorin::gtk::messages
