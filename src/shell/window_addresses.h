#pragma once
// Which addresses the window itself shows: web pages. Everything else a page
// may navigate its top-level document to (mail, files, FTP, schemes of other
// programs or of none) is either handed to the desktop by the link rules or
// refused, so that the app is never replaced by an error page for it.
#include <string_view>

namespace quorin::links {

// http: and https: addresses with a host.
bool shows_in_window(std::string_view address);

}  // namespace quorin::links
