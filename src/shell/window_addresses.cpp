#include "shell/window_addresses.h"

#include "base/url/url.h"

namespace quorin::links {

bool shows_in_window(std::string_view address) {
  auto parsed = url::parse(address);
  return parsed && (parsed->scheme == "http" || parsed->scheme == "https") && parsed->host && !parsed->host->empty();
}

}  // namespace quorin::links
