#include "config/window_icon.h"

#include "base/ico.h"
#include "config/embedded_icon.h"
#include "config/main_window.h"

namespace quorin {

Result<void> set_main_window_icon_from(App& app, std::span<const std::uint8_t> icon_file) {
  Window* window = app.get_window(kMainWindowLabel);
  if (!window) return {};
  auto decoded = decode_ico(icon_file);
  if (decoded) {
    (void)window->set_icon(icon_image(*decoded));
  } else if (const auto& fallback = app.context().default_window_icon) {
    (void)window->set_icon(*fallback);
  }
  return {};
}

}  // namespace quorin
