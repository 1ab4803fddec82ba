#include "base/url/idna.h"

#include <algorithm>

#include "base/url/idna_uts46.h"

namespace quorin::idna {
namespace {

constexpr char kEmptyDomain[] = "the domain is empty";
constexpr char kForbiddenCodePoint[] = "the domain contains a forbidden domain code point";

// https://url.spec.whatwg.org/#forbidden-domain-code-point
bool is_forbidden_domain_code_point(unsigned char c) {
  switch (c) {
    case '#': case '/': case ':': case '<': case '>': case '?': case '@':
    case '[': case '\\': case ']': case '^': case '|': case '%': case ' ':
      return true;
    default:
      return c <= 0x1F || c == 0x7F;
  }
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// https://url.spec.whatwg.org/#concept-domain-to-ascii
std::expected<std::string, IdnaError> domain_to_ascii(std::string_view domain, bool be_strict) {
  Uts46Options options;
  options.check_hyphens = false;
  options.check_bidi = true;
  options.check_joiners = true;
  options.use_std3_ascii_rules = be_strict;
  options.verify_dns_length = be_strict;
  if (be_strict) return uts46_to_ascii(domain, options);

  std::string result;
  if (is_ascii(domain)) {
    // Browsers keep ASCII domains that ToASCII would refuse (such as "xn--"
    // labels that are not valid Punycode); the standard follows them, so an
    // ASCII domain is only lower-cased.
    result.assign(domain);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  } else {
    auto converted = uts46_to_ascii(domain, options);
    if (!converted) return converted;
    result = std::move(*converted);
  }
  if (result.empty()) return std::unexpected(IdnaError{kEmptyDomain});
  if (std::any_of(result.begin(), result.end(),
                  [](char c) { return is_forbidden_domain_code_point(static_cast<unsigned char>(c)); })) {
    return std::unexpected(IdnaError{kForbiddenCodePoint});
  }
  return result;
}

}  // namespace quorin::idna
