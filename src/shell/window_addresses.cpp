#include "shell/window_addresses.h"

#include "shell/link_policy.h"

namespace quorin::links {

// One rule for both shells: the GTK shell asks the same question through
// classify_navigation.
bool shows_in_window(std::string_view address) { return classify_navigation(address) == NavigationKind::Web; }

}  // namespace quorin::links
