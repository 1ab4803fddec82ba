#pragma once
// Punycode (RFC 3492), the label encoding behind "xn--" labels.
#include <optional>
#include <string>
#include <string_view>

namespace quorin::idna {

// Empty optional where the input is not valid Punycode or decodes to
// something that is not a Unicode scalar value.
std::optional<std::u32string> punycode_decode(std::string_view input);
// Empty optional where the arithmetic would overflow (very long labels).
std::optional<std::string> punycode_encode(std::u32string_view input);

}  // namespace quorin::idna
