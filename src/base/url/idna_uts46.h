#pragma once
// UTS #46 ToASCII with its flags open (https://www.unicode.org/reports/tr46/#ToASCII).
// `domain_to_ascii` (idna.h) is this with the URL Standard's choice of flags
// plus that standard's own steps; the flags are open so the Unicode
// conformance data can be checked under each of its variants.
// Transitional_Processing and IgnoreInvalidPunycode are always false.
#include <expected>
#include <string>
#include <string_view>

#include "base/url/idna.h"

namespace quorin::idna {

struct Uts46Options {
  bool check_hyphens = false;
  bool check_bidi = true;
  bool check_joiners = true;
  bool use_std3_ascii_rules = false;
  bool verify_dns_length = false;
};

// `domain` is UTF-8; ill-formed UTF-8 is an error.
std::expected<std::string, IdnaError> uts46_to_ascii(std::string_view domain, const Uts46Options& options);

}  // namespace quorin::idna
