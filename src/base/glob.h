#pragma once
// Shell-style glob over labels: `*` any run, `?` one character, `[...]` a set
// (with `!` or `^` negation and ranges); `\` escapes the next character.
#include <string_view>

namespace quorin {

bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace quorin
