#pragma once
// UTS #46 processing as the URL Standard's "domain to ASCII" uses it
// (https://url.spec.whatwg.org/#concept-domain-to-ascii): CheckHyphens=false,
// CheckBidi=true, CheckJoiners=true, Transitional_Processing=false,
// IgnoreInvalidPunycode=false; UseSTD3ASCIIRules and VerifyDnsLength = be_strict.
#include <expected>
#include <string>
#include <string_view>

namespace quorin::idna {

struct IdnaError {
  std::string message;
};

// `domain` is UTF-8 (already percent-decoded by the host parser). Returns the
// ASCII form, or failure where UTS #46 records an error. When not strict, the
// standard's own steps apply too: an ASCII domain is only lower-cased (even
// where UTS #46 would record an error), and an empty result or one holding a
// forbidden domain code point is a failure.
std::expected<std::string, IdnaError> domain_to_ascii(std::string_view domain, bool be_strict);

}  // namespace quorin::idna
