// URL Pattern construction and matching on arbitrary bytes. The first byte picks
// the options and the form of construction; the rest is a pattern and, after a
// newline, an address to match. test() and exec() must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/urlpattern/urlpattern.h"

namespace {

using quorin::urlpattern::Input;
using quorin::urlpattern::UrlPattern;
using quorin::urlpattern::UrlPatternInit;

void check(const UrlPattern& pattern, const Input& input, std::optional<std::string_view> base) {
  auto tested = pattern.test(input, base);
  auto executed = pattern.exec(input, base);
  if (tested.has_value() != executed.has_value()) std::abort();
  if (tested && *tested != executed->has_value()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string_view pattern_text = rest.substr(0, rest.find('\n'));
  std::string_view address = rest.size() > pattern_text.size() ? rest.substr(pattern_text.size() + 1) : "";

  quorin::urlpattern::Options options;
  options.ignore_case = (mode & 1) != 0;
  quorin::Result<UrlPattern> pattern = std::unexpected(quorin::Error{});
  switch ((mode >> 1) % 4) {
    case 0:
      pattern = UrlPattern::create(pattern_text, std::nullopt, options);
      break;
    case 1:
      pattern = UrlPattern::create(pattern_text, std::string_view("https://example.com/a/b?q#h"), options);
      break;
    case 2: {
      UrlPatternInit init;
      init.pathname = std::string(pattern_text);
      init.search = std::string(address.substr(0, address.find('?')));
      pattern = UrlPattern::create(init, options);
      break;
    }
    default: {
      UrlPatternInit init;
      init.hostname = std::string(pattern_text);
      init.base_url = std::string(address);
      pattern = UrlPattern::create(init, options);
      break;
    }
  }
  (void)quorin::urlpattern::parse_constructor_string(pattern_text);
  if (!pattern) return 0;
  (void)pattern->has_regexp_groups();
  check(*pattern, Input(std::string(address)), std::nullopt);
  check(*pattern, Input(std::string(address)), std::string_view("https://example.com/base/"));
  UrlPatternInit as_init;
  as_init.pathname = std::string(address);
  as_init.hostname = std::string(address.substr(0, 16));
  check(*pattern, Input(as_init), std::nullopt);
  // The getters' pattern strings are fed back through construction as well.
  UrlPatternInit from_getters;
  from_getters.protocol = pattern->protocol();
  from_getters.username = pattern->username();
  from_getters.password = pattern->password();
  from_getters.hostname = pattern->hostname();
  from_getters.port = pattern->port();
  from_getters.pathname = pattern->pathname();
  from_getters.search = pattern->search();
  from_getters.hash = pattern->hash();
  (void)UrlPattern::create(from_getters, options);
  return 0;
}
