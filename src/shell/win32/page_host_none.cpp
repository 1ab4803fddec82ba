// A window without a page: for test programs of the window shell, and for a
// Windows build made without the WebView2 SDK.
#include "shell/win32/page_host.h"

namespace quorin::win32 {

std::unique_ptr<PageHost> attach_page_host(const PageHostOptions&) { return nullptr; }

}  // namespace quorin::win32
