#include "shell/window_addresses.h"

#include "config/build_settings.h"
#include "shell/context.h"
#include "shell/link_policy.h"

namespace quorin {

std::string start_address(const AppConfig& config, const WindowSettings& window) {
  return build::kDevServer ? config.dev_url.href() : window.url.href();
}

namespace links {

// One rule for both shells: the GTK shell asks the same question through
// classify_navigation.
bool shows_in_window(std::string_view address) { return classify_navigation(address) == NavigationKind::Web; }

}  // namespace links
}  // namespace quorin
