#pragma once
// Judging an origin, rather than a document's address, against the access
// table: what a web view reports for a permission request or for the page
// that asked to launch another program is the asking content's origin.
#include <string_view>

#include "shell/access.h"
#include "shell/command_names.h"
#include "shell/context.h"

namespace quorin {

// The key the access table is asked for when a document would act for the
// window: a window command's.
inline constexpr std::string_view kWindowCommandKey = kDesktopWindowMinimizeCommand;

// Whether the document at `address` may use the window's commands in the
// window labelled `window_label`: the access table's decision for a window
// command, as the bridge makes it for that window's web view. It also
// decides what the document may ask of the desktop (links out, downloads,
// dialogs, printing).
bool admits_window_commands(const AccessTable& table, std::string_view window_label, std::string_view address);
inline bool admits_window_commands(const AppContext& context, std::string_view window_label,
                                   std::string_view address) {
  return admits_window_commands(context.access_table, window_label, address);
}

// Whether the access table admits every document of the origin of `address`
// (an origin, or any address of it) for command `key` in the window
// labelled `window_label`. An origin speaks for all of its documents, so it
// is admitted only when its own root is: an entry that admits some paths of
// an origin does not admit the origin. Opaque origins, and addresses without
// a host, are never admitted.
bool admits_origin(const AccessTable& table, std::string_view key, std::string_view window_label,
                   std::string_view address);

}  // namespace quorin
