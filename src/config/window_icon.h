#pragma once
#include <cstdint>
#include <span>

#include "base/error.h"
#include "shell/app.h"

namespace quorin {

// The setup hook's work with the icon file given: the picture decoded from
// `icon_file`, or the context's default picture when it cannot be decoded, set
// on the main window. Never fails: a missing window or a refused icon leaves
// start-up going.
Result<void> set_main_window_icon_from(App& app, std::span<const std::uint8_t> icon_file);

}  // namespace quorin
