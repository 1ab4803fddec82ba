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

// std::regex's matcher recurses for every input character, more deeply the
// more states its expression has, so what it is given is bounded:
// input length * (expression length + kRegexWorkPerCharacter) <= kRegexWorkBudget.
// Measured with libstdc++ 12 at -O0 under ASan + UBSan, the deepest cases we
// tried (a bare "(.*)", a 36-way alternation matched on its last branch, lazy
// classes) all fit a 256 KiB thread stack at this bound, a quarter of the
// smallest stack our code runs on (Windows' 1 MiB default); beyond it the
// match is an error, never a crash and never a guess.
inline constexpr std::size_t kRegexWorkPerCharacter = 10;
// std::regex's compiler also recurses, once per term of a sequence: 512
// characters of expression compile within 256 KiB of stack under ASan.
inline constexpr std::size_t kMaxRegexSource = 512;
// Our own part matcher recurses once per part.
inline constexpr std::size_t kMaxParts = 256;
inline constexpr std::size_t kRegexWorkBudget = 8192;

}  // namespace quorin::urlpattern::detail
