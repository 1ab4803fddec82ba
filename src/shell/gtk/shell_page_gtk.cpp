#include <string>

#include "shell/access.h"
#include "shell/gtk/resilience_gtk.h"

namespace quorin {
namespace {

// The key the bridge checks for a window command.
constexpr std::string_view kWindowCommand = "desktop_window_minimize";

}  // namespace

bool admits_window_commands(const AppContext& context, std::string_view window_label, std::string_view address) {
  if (address.empty()) return false;
  auto decided = decide_access(context.access_table, kWindowCommand, window_label, "",
                               CallOrigin{CallOrigin::Kind::Remote, std::string(address)});
  return decided.has_value();
}

}  // namespace quorin
