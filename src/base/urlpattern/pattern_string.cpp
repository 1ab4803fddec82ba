/*
 * Turns URL pattern text into a list of parts, and turns such a list into either a regular
 * expression or canonical pattern text. On the parsing side, UTF-8 is decoded to code points,
 * split into tokens that carry UTF-8 values, then grouped into parts whose literal text goes
 * through the caller's encoding callback. The two generators work from the parts alone, so both
 * need options equal to those used for parsing: wildcard parts store no regexp text and have it
 * rebuilt from the delimiter. Parsing stops at the first error and returns it in the Result.
 */
#include "base/urlpattern/pattern_string.h"

#include <algorithm>
#include <optional>

namespace quorin::urlpattern::detail {
namespace {

// Inclusive at both ends.
struct CodePointRange {
  char32_t first, last;
};
// Generated at build time from the Unicode Character Database.
#include "urlpattern/identifier_ranges.inc"

// Requires ranges sorted by first and not overlapping. The search finds the first range that
// starts after cp, so the one before it is the sole candidate. With 48-57 and 65-90, cp 60 lands
// on 65, steps back to 48-57 and fails the upper bound.
template <std::size_t N>
bool in_ranges(const CodePointRange (&ranges)[N], char32_t cp) {
  auto it = std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                             [](char32_t value, const CodePointRange& r) { return value < r.first; });
  // cp lies below the first range, or the table has no match to step back to; decrementing here
  // would leave the array.
  if (it == std::begin(ranges)) return false;
  --it;
  return cp >= it->first && cp <= it->last;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

Error type_error(std::string message) { return Error{std::move(message)}; }

}  // namespace

// Expects a code point no higher than U+10FFFF. The lead byte holds the high bits and each
// following byte holds six more: U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Does not fail: a byte that cannot start a valid sequence yields U+FFFD and decoding resumes at
// the very next byte. A truncated E2 82 at the end therefore gives two replacement characters.
std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  // Each code point consumes at least one byte, so the byte count is an upper bound on the
  // result's length.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out += byte;
      ++i;
      continue;
    }
    // Bytes 80 to C1 get length 0, being continuation bytes or leads that could only start
    // overlong forms. Bytes above F4 fall into the 3-byte case here, which is why the next
    // statement resets them.
    std::size_t length = byte >= 0xF0 && byte <= 0xF4 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 && byte < 0xE0 ? 2 : 0;
    if (byte > 0xF4) length = 0;
    char32_t cp = length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
    // The bounds test must come before the loop, which reads text[i + k] without checking again.
    bool ok = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; ok && k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if (ok && ((length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
               (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)))) {
      ok = false;
    }
    if (!ok) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    out += cp;
    i += length;
  }
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) append_utf8(out, cp);
  return out;
}

// The joiners U+200C and U+200D are accepted after the first position but not at it. Pattern
// generation also calls this to see whether following text would run into a name.
bool is_valid_name_code_point(char32_t cp, bool first) {
  if (cp == U'$' || cp == U'_') return true;
  if (first) return in_ranges(kIdStart, cp);
  return cp == 0x200C || cp == 0x200D || in_ranges(kIdContinue, cp);
}

namespace {

// https://urlpattern.spec.whatwg.org/#tokenizer
class Tokenizer {
 public:
  Tokenizer(std::u32string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  // Every pass starts a token at index_ and must move index_ forward, which add() does. Call it
  // once per object, since the token list is moved out at the end.
  quorin::Result<std::vector<Token>> run() {
    while (index_ < input_.size()) {
      seek_and_get_next(index_);
      if (cp_ == U'*') {
        add_default(TokenType::Asterisk);
        continue;
      }
      if (cp_ == U'+' || cp_ == U'?') {
        add_default(TokenType::OtherModifier);
        continue;
      }
      if (cp_ == U'\\') {
        if (index_ == input_.size() - 1) {
          // Under the lenient policy error() records the lone backslash as InvalidChar and
          // advances past it, so the loop can simply continue.
          if (auto r = error(next_, index_); !r) return std::unexpected(r.error());
          continue;
        }
        // The token's value starts after the backslash, so later stages see just the escaped
        // character.
        std::size_t escaped_index = next_;
        get_next();
        add_with_length(TokenType::EscapedChar, next_, escaped_index);
        continue;
      }
      if (cp_ == U'{') {
        add_default(TokenType::Open);
        continue;
      }
      if (cp_ == U'}') {
        add_default(TokenType::Close);
        continue;
      }
      if (cp_ == U':') {
        std::size_t name_position = next_;
        std::size_t name_start = name_position;
        // The scan reads one code point too far before it stops, so name_position, not next_,
        // marks the end. For ":a1-" the name starts at 1, the loop breaks at 3, and the value is
        // "a1".
        while (name_position < input_.size()) {
          seek_and_get_next(name_position);
          if (!is_valid_name_code_point(cp_, name_position == name_start)) break;
          name_position = next_;
        }
        // A colon with no name after it. Only the colon becomes the invalid token; the text behind
        // it is scanned afresh.
        if (name_position <= name_start) {
          if (auto r = error(name_start, index_); !r) return std::unexpected(r.error());
          continue;
        }
        add_with_length(TokenType::Name, name_position, name_start);
        continue;
      }
      if (cp_ == U'(') {
        auto r = regexp();
        if (!r) return std::unexpected(r.error());
        continue;
      }
      add_default(TokenType::Char);
    }
    add_with_length(TokenType::End, index_, index_);
    return std::move(tokens_);
  }

 private:
  // The regexp branch of https://urlpattern.spec.whatwg.org/#tokenize
  quorin::Result<void> regexp() {
    std::size_t depth = 1;
    std::size_t position = next_;
    std::size_t start = position;
    bool failed = false;
    while (position < input_.size()) {
      seek_and_get_next(position);
      // The body must be ASCII and may not begin with '?', which would turn the surrounding group
      // into something other than a plain capture.
      if (cp_ > 0x7F || (position == start && cp_ == U'?')) {
        failed = true;
        break;
      }
      if (cp_ == U'\\') {
        if (position == input_.size() - 1) {
          failed = true;
          break;
        }
        get_next();
        if (cp_ > 0x7F) {
          failed = true;
          break;
        }
        // Steps over the escaped character, so "\)" does not close the group and "\(" does not
        // open one.
        position = next_;
        continue;
      }
      if (cp_ == U')') {
        --depth;
        if (depth == 0) {
          position = next_;
          break;
        }
      } else if (cp_ == U'(') {
        ++depth;
        // Without this check get_next() would read beyond the input.
        if (position == input_.size() - 1) {
          failed = true;
          break;
        }
        std::size_t temporary = next_;
        get_next();
        // A nested group must start with "(?". A plain nested capture would add a group that has
        // no entry in the name list built by generate_regular_expression.
        if (cp_ != U'?') {
          failed = true;
          break;
        }
        // Puts the '?' back so that the main loop reads it as normal body text.
        next_ = temporary;
      }
      position = next_;
    }
    if (failed) return error(start, index_);
    if (depth != 0) return error(start, index_);
    // position is already past the closing parenthesis, hence the extra 1. For "(ab)", start is 1
    // and position is 4, giving length 2. Empty bodies are rejected next.
    std::size_t length = position - start - 1;
    if (length == 0) return error(start, index_);
    add(TokenType::Regexp, position, start, length);
    return {};
  }

  void get_next() {
    cp_ = input_[next_];
    ++next_;
  }
  void seek_and_get_next(std::size_t index) {
    next_ = index;
    get_next();
  }
  void add(TokenType type, std::size_t next_position, std::size_t value_position, std::size_t value_length) {
    // The token must be built before index_ changes, because it records index_ as its start.
    tokens_.push_back(Token{type, index_, encode_utf8(input_.substr(value_position, value_length))});
    index_ = next_position;
  }
  void add_with_length(TokenType type, std::size_t next_position, std::size_t value_position) {
    add(type, next_position, value_position, next_position - value_position);
  }
  void add_default(TokenType type) { add_with_length(type, next_, index_); }
  quorin::Result<void> error(std::size_t next_position, std::size_t value_position) {
    if (policy_ == TokenizePolicy::Strict) {
      return std::unexpected(type_error("invalid pattern syntax at code point " + std::to_string(index_)));
    }
    add_with_length(TokenType::InvalidChar, next_position, value_position);
    return {};
  }

  std::u32string_view input_;
  TokenizePolicy policy_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  std::size_t next_ = 0;
  char32_t cp_ = 0;
};

// https://urlpattern.spec.whatwg.org/#pattern-parser
class PatternParser {
 public:
  // Keeps references to options and encode, so both must outlive the parser. Token pointers handed
  // out while parsing stay valid because tokens_ is not modified after construction.
  PatternParser(std::vector<Token> tokens, const PatternOptions& options, const EncodingCallback& encode)
      : tokens_(std::move(tokens)),
        options_(options),
        encode_(encode),
        segment_wildcard_(segment_wildcard_regexp(options)) {}

  // Literal characters collect in pending_ until a matching part or the end forces a flush, so the
  // callback sees whole runs. With prefix "/", the input "/a/:id?" gives fixed text "/a" and then
  // an optional part "id" with prefix "/". The list must finish with an End token, since reaching
  // it triggers the last flush.
  quorin::Result<std::vector<Part>> run() {
    while (index_ < tokens_.size()) {
      const Token* char_token = try_consume(TokenType::Char);
      const Token* name_token = try_consume(TokenType::Name);
      const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
      if (name_token || regexp_or_wildcard) {
        std::string prefix = char_token ? char_token->value : std::string();
        // Only the configured prefix character binds to the part that follows. Any other character
        // is literal text that happened to come before it.
        if (!prefix.empty() && prefix != options_.prefix) {
          pending_ += prefix;
          prefix.clear();
        }
        if (auto r = flush_pending(); !r) return std::unexpected(r.error());
        const Token* modifier = try_consume_modifier();
        if (auto r = add_part(prefix, name_token, regexp_or_wildcard, "", modifier); !r) {
          return std::unexpected(r.error());
        }
        continue;
      }
      const Token* fixed = char_token;
      if (!fixed) fixed = try_consume(TokenType::EscapedChar);
      if (fixed) {
        pending_ += fixed->value;
        continue;
      }
      if (try_consume(TokenType::Open)) {
        // Plain text in braces is taken entirely as the prefix, so for "{abc}" the suffix comes
        // back empty.
        std::string prefix = consume_text();
        name_token = try_consume(TokenType::Name);
        regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
        std::string suffix = consume_text();
        if (!try_consume(TokenType::Close)) return std::unexpected(type_error("a group is not closed with '}'"));
        const Token* modifier = try_consume_modifier();
        if (auto r = add_part(prefix, name_token, regexp_or_wildcard, suffix, modifier); !r) {
          return std::unexpected(r.error());
        }
        continue;
      }
      if (auto r = flush_pending(); !r) return std::unexpected(r.error());
      // Nothing has been consumed when this fails, so index_ still points at the offending token,
      // such as a stray '}' or '?'.
      if (!try_consume(TokenType::End)) {
        return std::unexpected(type_error("unexpected '" + tokens_[index_].value + "' in pattern"));
      }
    }
    return std::move(parts_);
  }

 private:
  const Token* try_consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  // A '*' is tokenized as Asterisk wherever it stands, so both token types have to be tried.
  const Token* try_consume_modifier() {
    if (const Token* t = try_consume(TokenType::OtherModifier)) return t;
    return try_consume(TokenType::Asterisk);
  }
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* t = try_consume(TokenType::Regexp);
    // After a name, '*' is left for the modifier step: ":id*" repeats id, while a bare "*" is a
    // wildcard of its own.
    if (!name_token && !t) t = try_consume(TokenType::Asterisk);
    return t;
  }
  std::string consume_text() {
    std::string result;
    for (;;) {
      const Token* t = try_consume(TokenType::Char);
      if (!t) t = try_consume(TokenType::EscapedChar);
      if (!t) break;
      result += t->value;
    }
    return result;
  }
  quorin::Result<void> flush_pending() {
    if (pending_.empty()) return {};
    auto encoded = encode_(pending_);
    if (!encoded) return std::unexpected(encoded.error());
    // Cleared only after encoding succeeded, and before the next text is collected.
    pending_.clear();
    parts_.push_back(Part{PartType::FixedText, std::move(*encoded), Modifier::None, "", "", ""});
    return {};
  }

  // https://urlpattern.spec.whatwg.org/#add-a-part
  quorin::Result<void> add_part(const std::string& prefix, const Token* name_token, const Token* regexp_or_wildcard,
                        const std::string& suffix, const Token* modifier_token) {
    Modifier modifier = Modifier::None;
    if (modifier_token) {
      if (modifier_token->value == "?") modifier = Modifier::Optional;
      else if (modifier_token->value == "*") modifier = Modifier::ZeroOrMore;
      else if (modifier_token->value == "+") modifier = Modifier::OneOrMore;
    }
    // A text group without a modifier adds nothing beyond its text, so "a{b}c" is encoded as the
    // single run "abc".
    if (!name_token && !regexp_or_wildcard && modifier == Modifier::None) {
      pending_ += prefix;
      return {};
    }
    // Earlier literal text has to become a part first, or the parts would end up out of order.
    if (auto r = flush_pending(); !r) return r;
    if (!name_token && !regexp_or_wildcard) {
      if (prefix.empty()) return {};
      auto encoded = encode_(prefix);
      if (!encoded) return std::unexpected(encoded.error());
      parts_.push_back(Part{PartType::FixedText, std::move(*encoded), modifier, "", "", ""});
      return {};
    }
    std::string regexp_value;
    if (!regexp_or_wildcard) regexp_value = segment_wildcard_;
    else if (regexp_or_wildcard->type == TokenType::Asterisk) regexp_value = ".*";
    else regexp_value = regexp_or_wildcard->value;
    PartType type = PartType::Regexp;
    // Different spellings fold into one type, so "(.*)" and "*" yield the same kind of part. The
    // value is dropped because the generators recreate it.
    if (regexp_value == segment_wildcard_) {
      type = PartType::SegmentWildcard;
      regexp_value.clear();
    } else if (regexp_value == ".*") {
      type = PartType::FullWildcard;
      regexp_value.clear();
    }
    std::string name;
    if (name_token) {
      name = name_token->value;
    } else {
      name = std::to_string(next_numeric_name_++);
    }
    // Fixed text parts have an empty name and cannot collide here, since a group name has at least
    // one character.
    for (const Part& part : parts_) {
      if (part.name == name) return std::unexpected(type_error("duplicate group name '" + name + "'"));
    }
    auto encoded_prefix = encode_(prefix);
    if (!encoded_prefix) return std::unexpected(encoded_prefix.error());
    auto encoded_suffix = encode_(suffix);
    if (!encoded_suffix) return std::unexpected(encoded_suffix.error());
    parts_.push_back(Part{type, std::move(regexp_value), modifier, std::move(name), std::move(*encoded_prefix),
                          std::move(*encoded_suffix)});
    return {};
  }

  std::vector<Token> tokens_;
  const PatternOptions& options_;
  const EncodingCallback& encode_;
  std::string segment_wildcard_;
  std::vector<Part> parts_;
  std::string pending_;
  std::size_t index_ = 0;
  std::size_t next_numeric_name_ = 0;
};

const char* modifier_text(Modifier modifier) {
  switch (modifier) {
    case Modifier::ZeroOrMore: return "*";
    case Modifier::Optional: return "?";
    case Modifier::OneOrMore: return "+";
    case Modifier::None: break;
  }
  return "";
}

}  // namespace

quorin::Result<std::vector<Token>> tokenize(std::u32string_view input, TokenizePolicy policy) {
  return Tokenizer(input, policy).run();
}

// The tokenizer holds a view of code_points, so that string must live until tokenize returns.
// Tokens own their text and do not depend on it afterwards. Strict policy means no InvalidChar
// token reaches the parser.
quorin::Result<std::vector<Part>> parse_pattern_string(std::string_view input, const PatternOptions& options,
                                               const EncodingCallback& encode) {
  std::u32string code_points = decode_utf8(input);
  auto tokens = tokenize(code_points, TokenizePolicy::Strict);
  if (!tokens) return std::unexpected(tokens.error());
  return PatternParser(std::move(*tokens), options, encode).run();
}

namespace {

// Each character of `special` gets a backslash before it.
std::string escaped(std::string_view input, std::string_view special) {
  std::string result;
  result.reserve(input.size());
  for (char c : input) {
    if (special.find(c) != std::string_view::npos) result += '\\';
    result += c;
  }
  return result;
}

}  // namespace

std::string escape_regexp_string(std::string_view input) { return escaped(input, ".+*?^${}()[]|/\\"); }

std::string escape_pattern_string(std::string_view input) { return escaped(input, "+*?:{}()\\"); }

// Matches lazily up to the delimiter: "/" gives "[^\/]+?". An empty delimiter gives "[^]+?", which
// ECMAScript reads as any character.
std::string segment_wildcard_regexp(const PatternOptions& options) {
  return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

// Each part that is not fixed text writes one capture group and appends one name in the same
// order, so the first name belongs to group 1. Other added groups use "(?:" to keep that
// numbering. The anchors make the expression cover the whole input.
std::pair<std::string, std::vector<std::string>> generate_regular_expression(const std::vector<Part>& parts,
                                                                             const PatternOptions& options) {
  std::string result = "^";
  std::vector<std::string> names;
  for (const Part& part : parts) {
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        result += escape_regexp_string(part.value);
      } else {
        result += "(?:" + escape_regexp_string(part.value) + ")" + modifier_text(part.modifier);
      }
      continue;
    }
    names.push_back(part.name);
    std::string value = part.value;
    if (part.type == PartType::SegmentWildcard) value = segment_wildcard_regexp(options);
    else if (part.type == PartType::FullWildcard) value = ".*";
    if (part.prefix.empty() && part.suffix.empty()) {
      if (part.modifier == Modifier::None || part.modifier == Modifier::Optional) {
        result += "(" + value + ")" + modifier_text(part.modifier);
      } else {
        // The repeat sits inside the capture, which then holds the entire run; outside, it would
        // keep just the last repetition.
        result += "((?:" + value + ")" + modifier_text(part.modifier) + ")";
      }
      continue;
    }
    std::string prefix = escape_regexp_string(part.prefix);
    std::string suffix = escape_regexp_string(part.suffix);
    if (part.modifier == Modifier::None || part.modifier == Modifier::Optional) {
      result += "(?:" + prefix + "(" + value + ")" + suffix + ")" + modifier_text(part.modifier);
      continue;
    }
    // The suffix and prefix act as separators between repetitions, and the outermost pair stays
    // out of the capture. For prefix "/" and no suffix, "/a/b" captures "a/b". This form needs at
    // least one match, so ZeroOrMore makes the whole group optional.
    result += "(?:" + prefix + "((?:" + value + ")(?:" + suffix + prefix + "(?:" + value + "))*)" + suffix + ")";
    if (part.modifier == Modifier::ZeroOrMore) result += "?";
  }
  result += "$";
  return {std::move(result), std::move(names)};
}

// Writes text meant to parse back to the same parts, adding braces or escapes where neighbouring
// pieces would otherwise be read together.
std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options) {
  std::string result;
  auto first_code_point = [](const std::string& s) -> char32_t {
    std::u32string cps = decode_utf8(s);
    return cps.empty() ? 0 : cps.front();
  };
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    const Part* previous = i > 0 ? &parts[i - 1] : nullptr;
    const Part* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        result += escape_pattern_string(part.value);
        continue;
      }
      result += '{';
      result += escape_pattern_string(part.value);
      result += '}';
      result += modifier_text(part.modifier);
      continue;
    }
    // Automatic names start with a digit and are not written out, as parsing assigns them again by
    // position.
    bool custom_name = !part.name.empty() && !is_ascii_digit(part.name[0]);
    bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    // A bare ":id" would absorb what comes next. Fixed text "a" would turn it into ":ida", so
    // "{:id}a" is written, and an unnamed part's "(" would be read as the regexp of id.
    if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
        part.modifier == Modifier::None && next && next->prefix.empty() && next->suffix.empty()) {
      if (next->type == PartType::FixedText) {
        needs_grouping = !next->value.empty() && is_valid_name_code_point(first_code_point(next->value), false);
      } else {
        needs_grouping = !next->name.empty() && is_ascii_digit(next->name[0]);
      }
    }
    // Without braces the parser would take the end of the fixed text as this part's prefix. Fixed
    // "/" followed by a prefixless "a" is therefore written "/{:a}".
    if (!needs_grouping && part.prefix.empty() && previous && previous->type == PartType::FixedText &&
        !previous->value.empty() && !options.prefix.empty() && previous->value.back() == options.prefix[0]) {
      needs_grouping = true;
    }
    if (needs_grouping) result += "{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) {
      result += ':';
      result += part.name;
    }
    if (part.type == PartType::Regexp) {
      result += '(';
      result += part.value;
      result += ')';
    } else if (part.type == PartType::SegmentWildcard && !custom_name) {
      result += '(';
      // An unnamed segment wildcard has no short form; the parser recognises this exact regexp and
      // restores the type.
      result += segment_wildcard_regexp(options);
      result += ')';
    } else if (part.type == PartType::FullWildcard) {
      // The short "*" is used only where it cannot be mistaken for a modifier. Directly after an
      // unmodified part such as ":a" it would give ":a*", so "(.*)" is written instead. A named
      // wildcard needs the long form for the same reason.
      if (!custom_name && (!previous || previous->type == PartType::FixedText ||
                           previous->modifier != Modifier::None || needs_grouping || !part.prefix.empty())) {
        result += "*";
      } else {
        result += "(.*)";
      }
    }
    // The backslash ends the name: with name "a" and suffix "b" the output is "{:a\b}", where
    // "{:ab}" would name the part "ab".
    if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(first_code_point(part.suffix), false)) {
      result += "\\";
    }
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += "}";
    result += modifier_text(part.modifier);
  }
  return result;
}

}  // namespace quorin::urlpattern::detail
