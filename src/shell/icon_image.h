#pragma once
// What both shells accept as the window's icon before handing it to the
// desktop's icon calls, which take sizes as int and read width * height * 4
// bytes without asking.
#include "base/error.h"
#include "shell/context.h"

namespace quorin {

// Both sides non-zero, each small enough that a row of RGBA bytes fits an
// int, and exactly four bytes per pixel; otherwise an error both shells
// report alike.
Result<void> check_icon(const IconImage& icon);

}  // namespace quorin
