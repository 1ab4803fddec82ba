// Stands in for the WebView2 runtime check in programs that exercise the
// window shell on a machine without the runtime: the runtime is "present".
#include "shell/win32/webview2_runtime.h"

namespace quorin::win32 {

Result<void> require_webview2_runtime() { return {}; }

}  // namespace quorin::win32
