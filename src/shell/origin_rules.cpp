#include "shell/origin_rules.h"

#include <string>

#include "base/url/url.h"

namespace quorin {

bool admits_window_commands(const AccessTable& table, std::string_view window_label, std::string_view address) {
  if (address.empty()) return false;
  // Each window has one web view, which carries the window's label.
  return decide_access(table, kWindowCommandKey, window_label, window_label,
                       CallOrigin{CallOrigin::Kind::Remote, std::string(address)})
      .has_value();
}

bool admits_origin(const AccessTable& table, std::string_view key, std::string_view window_label,
                   std::string_view address) {
  auto parsed = url::parse(address);
  if (!parsed || !parsed->host || parsed->host->empty()) return false;
  const std::string origin = parsed->origin();
  if (origin == "null") return false;
  // A key the table does not list is let through without entries by the
  // bridge; here it admits nothing.
  const auto decision =
      decide_access(table, key, window_label, window_label, CallOrigin{CallOrigin::Kind::Remote, origin + "/"});
  return decision.has_value() && !decision->empty();
}

}  // namespace quorin
