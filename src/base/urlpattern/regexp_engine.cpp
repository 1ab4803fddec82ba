#include "base/urlpattern/regexp_engine.h"

#include <cstdio>
#include <set>

namespace quorin::urlpattern::detail {
namespace {

constexpr const char* kSyntaxError = "invalid regular expression";
constexpr const char* kUnsupported = "regular expression not supported by the matching engine";
// Counted repetition is unrolled by std::regex into copies of its operand.
constexpr unsigned long kMaxRepeatCount = 1000;
constexpr std::size_t kMaxNesting = 32;

bool is_syntax_character(char c) {
  switch (c) {
    case '^': case '$': case '\\': case '.': case '*': case '+': case '?': case '(': case ')':
    case '[': case ']': case '{': case '}': case '|':
      return true;
    default:
      return false;
  }
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Every literal goes out as \xHH (letters and digits as themselves), so that
// nothing of ours is read as syntax by std::regex.
std::string literal(unsigned cp) {
  if (is_letter(static_cast<char>(cp)) || is_digit(static_cast<char>(cp))) return std::string(1, static_cast<char>(cp));
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\x%02X", cp);
  return buffer;
}

// A recursive-descent reader of the ECMAScript Pattern grammar in
// UnicodeSetsMode (https://tc39.es/ecma262/#sec-patterns), emitting std::regex
// source as it goes.
class Translator {
 public:
  explicit Translator(std::string_view source) : s_(source) {}

  quorin::Result<TranslatedRegexp> run() {
    bool nullable = false;
    if (!disjunction(nullable)) return fail_result();
    if (pos_ != s_.size()) {
      set_error(kSyntaxError, "unbalanced ')'");
      return fail_result();
    }
    return TranslatedRegexp{std::move(out_), nullable};
  }

 private:
  bool at_end() const { return pos_ >= s_.size(); }
  char peek(std::size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }
  bool set_error(const char* kind, std::string detail) {
    if (error_.empty()) error_ = std::string(kind) + ": " + detail;
    return false;
  }
  quorin::Result<TranslatedRegexp> fail_result() { return std::unexpected(Error{error_}); }

  // Each reader reports whether what it read can match the empty string.
  bool disjunction(bool& nullable) {
    // Both this reader and std::regex's compiler recurse per nesting level.
    if (++depth_ > kMaxNesting) return set_error(kUnsupported, "groups nested deeper than " + std::to_string(kMaxNesting));
    struct Leave {
      std::size_t& depth;
      ~Leave() { --depth; }
    } leave{depth_};
    if (!alternative(nullable)) return false;
    while (peek() == '|' && !at_end()) {
      ++pos_;
      out_ += '|';
      bool other = false;
      if (!alternative(other)) return false;
      nullable = nullable || other;
    }
    return true;
  }

  bool alternative(bool& nullable) {
    nullable = true;
    while (!at_end() && peek() != '|' && peek() != ')') {
      bool term_nullable = false;
      if (!term(term_nullable)) return false;
      nullable = nullable && term_nullable;
    }
    return true;
  }

  bool term(bool& nullable) {
    char c = peek();
    nullable = true;
    if (c == '^' || c == '$') {
      ++pos_;
      out_ += c;
      return true;
    }
    if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
      out_ += '\\';
      out_ += peek(1);
      pos_ += 2;
      return no_quantifier("an assertion");
    }
    if (c == '(' && peek(1) == '?') {
      char kind = peek(2);
      if (kind == '=' || kind == '!') {
        pos_ += 3;
        out_ += "(?";
        out_ += kind;
        bool inner = false;
        if (!disjunction(inner)) return false;
        if (!close_group()) return false;
        return no_quantifier("a lookahead");
      }
      if (kind == '<' && (peek(3) == '=' || peek(3) == '!')) {
        return set_error(kUnsupported, "lookbehind");
      }
    }
    bool atom_nullable = false;
    if (!atom(atom_nullable)) return false;
    bool optional = false;
    if (!quantifier(optional)) return false;
    // ECMAScript rejects an iteration that matches the empty string where
    // std::regex keeps it, so the two part ways on a repeated nullable atom.
    if (quantified_ && atom_nullable) return set_error(kUnsupported, "a repeated atom that can match the empty string");
    nullable = atom_nullable || optional;
    return true;
  }

  bool close_group() {
    if (peek() != ')' || at_end()) return set_error(kSyntaxError, "unterminated group");
    ++pos_;
    out_ += ')';
    return true;
  }

  bool no_quantifier(const char* what) {
    char c = peek();
    if (!at_end() && (c == '*' || c == '+' || c == '?' || (c == '{' && looks_like_braces()))) {
      return set_error(kSyntaxError, std::string("nothing to repeat after ") + what);
    }
    return true;
  }

  bool looks_like_braces() const {
    std::size_t i = pos_ + 1;
    std::size_t digits = 0;
    while (i < s_.size() && is_digit(s_[i])) ++i, ++digits;
    return digits > 0 && i < s_.size() && (s_[i] == '}' || s_[i] == ',');
  }

  bool quantifier(bool& optional) {
    quantified_ = false;
    optional = false;
    if (at_end()) return true;
    char c = peek();
    if (c == '*' || c == '+' || c == '?') {
      ++pos_;
      out_ += c;
      optional = c != '+';
    } else if (c == '{') {
      std::size_t start = pos_;
      ++pos_;
      unsigned long low = 0, high = 0;
      bool has_high = false, open_ended = false;
      if (!number(low)) {
        pos_ = start;
        return set_error(kSyntaxError, "lone '{'");
      }
      if (peek() == ',') {
        ++pos_;
        if (peek() == '}') {
          open_ended = true;
        } else if (!number(high)) {
          return set_error(kSyntaxError, "bad repetition count");
        } else {
          has_high = true;
        }
      }
      if (peek() != '}' || at_end()) return set_error(kSyntaxError, "unterminated repetition count");
      ++pos_;
      if (has_high && high < low) return set_error(kSyntaxError, "repetition counts out of order");
      if (low > kMaxRepeatCount || (has_high && high > kMaxRepeatCount)) {
        return set_error(kUnsupported, "repetition count above " + std::to_string(kMaxRepeatCount));
      }
      out_ += '{' + std::to_string(low);
      if (open_ended) out_ += ',';
      if (has_high) out_ += ',' + std::to_string(high);
      out_ += '}';
      optional = low == 0;
    } else {
      return true;
    }
    quantified_ = true;
    if (peek() == '?' && !at_end()) {
      ++pos_;
      out_ += '?';
    }
    return true;
  }

  bool number(unsigned long& value) {
    std::size_t start = pos_;
    value = 0;
    while (!at_end() && is_digit(peek())) {
      value = value > 100000000 ? value : value * 10 + static_cast<unsigned long>(peek() - '0');
      ++pos_;
    }
    return pos_ > start;
  }

  bool atom(bool& nullable) {
    char c = peek();
    nullable = false;
    switch (c) {
      case '.':
        ++pos_;
        out_ += '.';
        return true;
      case '(':
        return group(nullable);
      case '[':
        return character_class();
      case '\\':
        return atom_escape();
      case '*': case '+': case '?':
        return set_error(kSyntaxError, "nothing to repeat");
      case '{': case '}': case ']':
        return set_error(kSyntaxError, std::string("lone '") + c + "'");
      case ')':
        return set_error(kSyntaxError, "unbalanced ')'");
      default:
        ++pos_;
        out_ += literal(static_cast<unsigned char>(c));
        return true;
    }
  }

  bool group(bool& nullable) {
    ++pos_;  // '('
    if (peek() != '?') {
      out_ += '(';
      ++captures_;
      if (!disjunction(nullable)) return false;
      return close_group();
    }
    char kind = peek(1);
    if (kind == ':') {
      pos_ += 2;
      out_ += "(?:";
      if (!disjunction(nullable)) return false;
      return close_group();
    }
    if (kind == '<') {
      // A named group numbers like any other capture, so it becomes a plain one.
      pos_ += 2;
      std::size_t start = pos_;
      if (at_end() || !(is_letter(peek()) || peek() == '$' || peek() == '_')) {
        return set_error(kSyntaxError, "bad group name");
      }
      while (!at_end() && (is_letter(peek()) || is_digit(peek()) || peek() == '$' || peek() == '_')) ++pos_;
      if (peek() != '>' || at_end()) {
        if (peek() == '\\') return set_error(kUnsupported, "escapes in group names");
        return set_error(kSyntaxError, "bad group name");
      }
      std::string name(s_.substr(start, pos_ - start));
      ++pos_;
      if (!names_.insert(name).second) return set_error(kUnsupported, "duplicate group name '" + name + "'");
      out_ += '(';
      ++captures_;
      if (!disjunction(nullable)) return false;
      return close_group();
    }
    if (kind == 'i' || kind == 'm' || kind == 's' || kind == '-') {
      return set_error(kUnsupported, "modifier groups");
    }
    return set_error(kSyntaxError, "invalid group");
  }

  // Escapes that stand for one character, as an atom or inside a class.
  // Returns the code point, or -1 after setting the error.
  long character_escape(bool in_class) {
    char c = peek();
    switch (c) {
      case 'f': ++pos_; return '\f';
      case 'n': ++pos_; return '\n';
      case 'r': ++pos_; return '\r';
      case 't': ++pos_; return '\t';
      case 'v': ++pos_; return '\v';
      case 'c':
        if (is_letter(peek(1))) {
          long value = peek(1) % 32;
          pos_ += 2;
          return value;
        }
        set_error(kSyntaxError, "invalid control escape");
        return -1;
      case '0':
        if (is_digit(peek(1))) {
          set_error(kSyntaxError, "invalid decimal escape");
          return -1;
        }
        ++pos_;
        return 0;
      case 'x':
        if (is_hex(peek(1)) && is_hex(peek(2))) {
          long value = hex_value(peek(1)) * 16 + hex_value(peek(2));
          pos_ += 3;
          return value;
        }
        set_error(kSyntaxError, "invalid \\x escape");
        return -1;
      case 'u':
        return unicode_escape();
      default:
        break;
    }
    if (is_syntax_character(c) || c == '/') {
      ++pos_;
      return static_cast<unsigned char>(c);
    }
    if (in_class && c == '-') {
      ++pos_;
      return '-';
    }
    if (in_class) {
      switch (c) {
        case '&': case '!': case '#': case '%': case ',': case ':': case ';': case '<': case '=':
        case '>': case '@': case '`': case '~':
          ++pos_;
          return static_cast<unsigned char>(c);
        default:
          break;
      }
    }
    set_error(kSyntaxError, std::string("invalid escape '\\") + c + "'");
    return -1;
  }

  long unicode_escape() {
    long value = 0;
    if (peek(1) == '{') {
      std::size_t i = pos_ + 2;
      std::size_t digits = 0;
      while (i < s_.size() && is_hex(s_[i])) {
        value = value > 0x10FFFF ? value : value * 16 + hex_value(s_[i]);
        ++i, ++digits;
      }
      if (digits == 0 || i >= s_.size() || s_[i] != '}' || value > 0x10FFFF) {
        set_error(kSyntaxError, "invalid \\u{} escape");
        return -1;
      }
      pos_ = i + 1;
    } else {
      for (std::size_t k = 1; k <= 4; ++k) {
        if (!is_hex(peek(k))) {
          set_error(kSyntaxError, "invalid \\u escape");
          return -1;
        }
        value = value * 16 + hex_value(peek(k));
      }
      pos_ += 5;
    }
    return value;
  }

  bool atom_escape() {
    ++pos_;  // '\'
    if (at_end()) return set_error(kSyntaxError, "trailing '\\'");
    char c = peek();
    if (c == 'd' || c == 'D' || c == 's' || c == 'S' || c == 'w' || c == 'W') {
      ++pos_;
      out_ += '\\';
      out_ += c;
      return true;
    }
    if (c == 'p' || c == 'P') return set_error(kUnsupported, "Unicode property escapes");
    if (c == 'k') return set_error(kUnsupported, "named backreferences");
    if (c >= '1' && c <= '9') return set_error(kUnsupported, "backreferences");
    long cp = character_escape(false);
    if (cp < 0) return false;
    return emit_code_point(cp);
  }

  bool emit_code_point(long cp) {
    if (cp > 0x7F) return set_error(kUnsupported, "non-ASCII characters (the engine matches bytes)");
    out_ += literal(static_cast<unsigned>(cp));
    return true;
  }

  static bool is_class_syntax_character(char c) {
    switch (c) {
      case '(': case ')': case '[': case ']': case '{': case '}': case '/': case '-': case '\\': case '|':
        return true;
      default:
        return false;
    }
  }
  static bool is_reserved_double_punctuator(char c) {
    switch (c) {
      case '&': case '!': case '#': case '$': case '%': case '*': case '+': case ',': case '.': case ':':
      case ';': case '<': case '=': case '>': case '?': case '@': case '^': case '`': case '~':
        return true;
      default:
        return false;
    }
  }

  // One operand of a class: a character (>= 0), a class escape such as \d
  // (kClassEscape, text in `escape`), or an error (-1).
  static constexpr long kClassEscape = -2;
  long class_operand(std::string& escape) {
    char c = peek();
    if (c == '\\') {
      ++pos_;
      if (at_end()) {
        set_error(kSyntaxError, "trailing '\\'");
        return -1;
      }
      char e = peek();
      if (e == 'd' || e == 'D' || e == 's' || e == 'S' || e == 'w' || e == 'W') {
        ++pos_;
        escape = std::string("\\") + e;
        return kClassEscape;
      }
      if (e == 'p' || e == 'P') {
        set_error(kUnsupported, "Unicode property escapes");
        return -1;
      }
      if (e == 'q') {
        set_error(kUnsupported, "class string disjunctions");
        return -1;
      }
      if (e == 'b') {
        ++pos_;
        return '\b';
      }
      return character_escape(true);
    }
    if (c == '[') {
      set_error(kUnsupported, "nested classes");
      return -1;
    }
    if (is_reserved_double_punctuator(c) && peek(1) == c) {
      if (c == '&') set_error(kUnsupported, "class intersection");
      else set_error(kSyntaxError, std::string("reserved '") + c + c + "' in a class");
      return -1;
    }
    if (is_class_syntax_character(c)) {
      set_error(kSyntaxError, std::string("unescaped '") + c + "' in a class");
      return -1;
    }
    ++pos_;
    return static_cast<unsigned char>(c);
  }

  bool character_class() {
    ++pos_;  // '['
    bool negated = false;
    if (peek() == '^' && !at_end()) {
      negated = true;
      ++pos_;
    }
    std::string body;
    bool empty = true;
    while (true) {
      if (at_end()) return set_error(kSyntaxError, "unterminated class");
      if (peek() == ']') {
        ++pos_;
        break;
      }
      if (peek() == '-' && peek(1) == '-') return set_error(kUnsupported, "class subtraction");
      std::string escape;
      long first = class_operand(escape);
      if (first == -1) return false;
      if (peek() == '-' && peek(1) != '-' && !at_end()) {
        ++pos_;
        std::string second_escape;
        long last = class_operand(second_escape);
        if (last == -1) return false;
        if (first == kClassEscape || last == kClassEscape) {
          return set_error(kSyntaxError, "a class escape cannot bound a range");
        }
        if (last < first) return set_error(kSyntaxError, "range out of order in a class");
        if (last > 0x7F) return set_error(kUnsupported, "non-ASCII characters (the engine matches bytes)");
        body += literal(static_cast<unsigned>(first)) + "-" + literal(static_cast<unsigned>(last));
      } else if (first == kClassEscape) {
        body += escape;
      } else {
        if (first > 0x7F) return set_error(kUnsupported, "non-ASCII characters (the engine matches bytes)");
        body += literal(static_cast<unsigned>(first));
      }
      empty = false;
    }
    // std::regex has no empty class; these are its exact equivalents.
    if (empty) {
      out_ += negated ? "[\\s\\S]" : "[^\\s\\S]";
      return true;
    }
    out_ += negated ? "[^" : "[";
    out_ += body;
    out_ += ']';
    return true;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::string out_;
  std::string error_;
  std::set<std::string> names_;
  std::size_t captures_ = 0;
  bool quantified_ = false;
  std::size_t depth_ = 0;
};

}  // namespace

quorin::Result<TranslatedRegexp> translate_regexp_group(std::string_view source) { return Translator(source).run(); }

}  // namespace quorin::urlpattern::detail
