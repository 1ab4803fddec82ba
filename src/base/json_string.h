#pragma once
// The value of one JSON string literal, kept in UTF-16 code units as the
// text was written: every escape is undone, U+0000 and lone surrogates
// included, so that nothing the writer put in is lost or changed.
#include <optional>
#include <string>
#include <string_view>

namespace quorin {

// Nothing when `json` is not exactly one string literal.
std::optional<std::u16string> decode_json_string(std::u16string_view json);

}  // namespace quorin
