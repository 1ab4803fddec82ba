#pragma once
// Folder choosers for file inputs that ask for a folder.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quorin {

// <input type=file webkitdirectory> opens a folder chooser; other file inputs
// keep the engine's file chooser.
void attach_file_chooser(WebKitWebView* view);

}  // namespace quorin
