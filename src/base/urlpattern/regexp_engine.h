#pragma once
// The regular-expression side of URL Pattern matching. The standard compiles
// every component to an ECMAScript RegExp with the `v` flag; the only engine
// at hand is std::regex (ECMAScript grammar, byte-wise, recursive). A regexp
// group is checked against the `v`-flag grammar here and rewritten into the
// subset that std::regex matches exactly on ASCII text; whatever it would
// match differently is refused, never approximated.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quorin::urlpattern::detail {

struct TranslatedRegexp {
  std::string source;  // std::regex syntax
  bool nullable = false;  // can match the empty string
};

// The body of a regexp group (what stands between its parentheses), as
// std::regex source. A syntax error of the `v`-flag grammar and a construct
// std::regex cannot honour both come back as errors, with different texts.
quorin::Result<TranslatedRegexp> translate_regexp_group(std::string_view source);

// std::regex recurses once or more per input character and per state on the
// path, so the work given to it is bounded: input length times pattern length.
// 16384 keeps the deepest measured case under about 600 KiB of stack, inside a
// 1 MiB thread stack (Windows' default).
inline constexpr std::size_t kRegexWorkBudget = 16384;

}  // namespace quorin::urlpattern::detail
