#include "base/glob.h"

#include <cstddef>
#include <optional>
#include <string>

#include "base/urlpattern/pattern_string.h"

namespace quorin {
namespace {

using urlpattern::detail::decode_utf8;

// Whether `c` is in the set that starts at pattern[open] ('['); the set's end
// goes to `end` (one past ']'). An unterminated set is no set at all.
std::optional<bool> match_set(std::u32string_view pattern, std::size_t open, char32_t c, std::size_t& end) {
  std::size_t i = open + 1;
  bool negated = false;
  if (i < pattern.size() && (pattern[i] == U'!' || pattern[i] == U'^')) {
    negated = true;
    ++i;
  }
  bool found = false;
  bool first = true;
  while (i < pattern.size()) {
    char32_t low = pattern[i];
    if (low == U']' && !first) {
      end = i + 1;
      return found != negated;
    }
    first = false;
    if (low == U'\\' && i + 1 < pattern.size()) low = pattern[++i];
    ++i;
    char32_t high = low;
    if (i + 1 < pattern.size() && pattern[i] == U'-' && pattern[i + 1] != U']') {
      high = pattern[i + 1];
      i += 2;
      if (high == U'\\' && i < pattern.size()) high = pattern[i++];
    }
    if (low <= c && c <= high) found = true;
  }
  return std::nullopt;
}

}  // namespace

bool glob_match(std::string_view pattern_text, std::string_view text_utf8) {
  std::u32string pattern = decode_utf8(pattern_text);
  std::u32string text = decode_utf8(text_utf8);
  std::size_t p = 0, t = 0;
  // The last `*` seen and the text position it is currently made to cover up
  // to: on a mismatch it takes one more character (no recursion, linear
  // backtracking over the star).
  std::optional<std::size_t> star_p;
  std::size_t star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size()) {
      char32_t pc = pattern[p];
      if (pc == U'*') {
        star_p = p++;
        star_t = t;
        continue;
      }
      if (pc == U'?') {
        ++p, ++t;
        continue;
      }
      if (pc == U'[') {
        std::size_t end = 0;
        auto in_set = match_set(pattern, p, text[t], end);
        if (in_set) {
          if (*in_set) {
            p = end, ++t;
            continue;
          }
        } else if (text[t] == U'[') {
          ++p, ++t;
          continue;
        }
      } else {
        char32_t literal = pc;
        std::size_t next = p + 1;
        if (pc == U'\\' && p + 1 < pattern.size()) {
          literal = pattern[p + 1];
          next = p + 2;
        }
        if (literal == text[t]) {
          p = next, ++t;
          continue;
        }
      }
    }
    if (!star_p) return false;
    p = *star_p + 1;
    t = ++star_t;
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

}  // namespace quorin
