#pragma once
// Pattern strings of the URL Pattern Standard: tokenizing, parsing into a part
// list, and turning a part list back into a regular expression or a pattern
// string (https://urlpattern.spec.whatwg.org/#pattern-strings).
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace quorin::urlpattern::detail {

// Code points of UTF-8 text; an ill-formed byte becomes U+FFFD so that every
// input has a well-defined code point sequence.
std::u32string decode_utf8(std::string_view text);
std::string encode_utf8(std::u32string_view text);
void append_utf8(std::string& out, char32_t cp);

// https://urlpattern.spec.whatwg.org/#is-a-valid-name-code-point
bool is_valid_name_code_point(char32_t cp, bool first);

enum class TokenType {
  Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar,
};

struct Token {
  TokenType type = TokenType::InvalidChar;
  std::size_t index = 0;  // in code points
  std::string value;
};

enum class TokenizePolicy { Strict, Lenient };

// https://urlpattern.spec.whatwg.org/#tokenize
quorin::Result<std::vector<Token>> tokenize(std::u32string_view input, TokenizePolicy policy);

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
  PartType type = PartType::FixedText;
  std::string value;
  Modifier modifier = Modifier::None;
  std::string name;
  std::string prefix;
  std::string suffix;
};

// https://urlpattern.spec.whatwg.org/#options
struct PatternOptions {
  std::string delimiter;  // empty or one ASCII code point
  std::string prefix;     // empty or one ASCII code point
  bool ignore_case = false;
};

inline const PatternOptions kDefaultOptions{};
inline const PatternOptions kHostnameOptions{".", "", false};
inline const PatternOptions kPathnameOptions{"/", "/", false};

using EncodingCallback = std::function<quorin::Result<std::string>(std::string_view)>;

// https://urlpattern.spec.whatwg.org/#parse-a-pattern-string
quorin::Result<std::vector<Part>> parse_pattern_string(std::string_view input, const PatternOptions& options,
                                               const EncodingCallback& encode);

// https://urlpattern.spec.whatwg.org/#generate-a-segment-wildcard-regexp
std::string segment_wildcard_regexp(const PatternOptions& options);

// https://urlpattern.spec.whatwg.org/#generate-a-regular-expression-and-name-list
std::pair<std::string, std::vector<std::string>> generate_regular_expression(
    const std::vector<Part>& parts, const PatternOptions& options);

// https://urlpattern.spec.whatwg.org/#generate-a-pattern-string
std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options);

// https://urlpattern.spec.whatwg.org/#escape-a-regexp-string
std::string escape_regexp_string(std::string_view input);
// https://urlpattern.spec.whatwg.org/#escape-a-pattern-string
std::string escape_pattern_string(std::string_view input);

}  // namespace quorin::urlpattern::detail
