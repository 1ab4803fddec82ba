#pragma once
// The page's window controls. Each acts on the calling window and fails with
// the text the page receives; the window shell's own error follows the ": ".
#include "base/error.h"
#include "shell/app.h"

namespace quorin {

Result<void> desktop_window_minimize(Window& window);
// One read of the shell's maximised record, then at most one change.
Result<void> desktop_window_toggle_maximize(Window& window);
// Only queues the close request: the reply reaches the page before the
// window goes, and whatever may turn a close down still applies.
Result<void> desktop_window_close(Window& window);

}  // namespace quorin
