#pragma once
// Which addresses the window itself shows: web pages. Everything else a page
// may navigate its top-level document to (mail, files, FTP, schemes of other
// programs or of none) is either handed to the desktop by the link rules or
// refused, so that the app is never replaced by an error page for it.
#include <string>
#include <string_view>

#include "shell/context.h"

namespace quorin {

// The address `window` opens at (and the one its Retry and "Back to QUORIN"
// load): the development address in a dev-server build, else its own.
std::string start_address(const AppConfig& config, const WindowSettings& window);

}  // namespace quorin

namespace quorin::links {

// http: and https: addresses with a host.
bool shows_in_window(std::string_view address);

}  // namespace quorin::links
