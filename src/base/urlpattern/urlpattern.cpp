#include "base/urlpattern/urlpattern.h"

#include <array>
#include <cstdint>
#include <regex>

#include "base/url/url.h"
#include "base/urlpattern/pattern_string.h"
#include "base/urlpattern/regexp_engine.h"

namespace quorin::urlpattern {

using detail::Modifier;
using detail::Part;
using detail::PartType;
using detail::PatternOptions;

namespace {

constexpr const char* kBaseWithInit = "a base URL cannot be given with a dictionary input";
constexpr const char* kNoProtocol = "a relative pattern string needs a base URL";
constexpr const char* kBadBaseUrl = "invalid base URL";

Error type_error(std::string message) { return Error{std::move(message)}; }

// ---------------------------------------------------------------------------
// Canonicalisation: https://urlpattern.spec.whatwg.org/#canon-encoding-callbacks

// https://urlpattern.spec.whatwg.org/#create-a-dummy-url
url::Url dummy_url() {
  static const url::Url dummy = [] {
    auto parsed = url::parse("https://dummy.invalid/");
    return parsed ? *parsed : url::Url{};
  }();
  return dummy;
}

quorin::Result<std::string> canonicalize_protocol(std::string_view value) {
  if (value.empty()) return std::string();
  auto parsed = url::parse(std::string(value) + "://dummy.invalid/");
  if (!parsed) return std::unexpected(type_error("invalid protocol '" + std::string(value) + "'"));
  return parsed->scheme;
}

quorin::Result<std::string> canonicalize_username(std::string_view value) {
  if (value.empty()) return std::string();
  url::Url dummy = dummy_url();
  url::set_username(dummy, value);
  return dummy.username;
}

quorin::Result<std::string> canonicalize_password(std::string_view value) {
  if (value.empty()) return std::string();
  url::Url dummy = dummy_url();
  url::set_password(dummy, value);
  return dummy.password;
}

quorin::Result<std::string> canonicalize_hostname(std::string_view value) {
  if (value.empty()) return std::string();
  url::Url dummy = dummy_url();
  if (!url::parse_with_override(value, dummy, url::State::Hostname)) {
    return std::unexpected(type_error("invalid hostname '" + std::string(value) + "'"));
  }
  return dummy.host.value_or(std::string());
}

quorin::Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
  std::string result;
  for (char c : value) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '[' && c != ']' && c != ':') {
      return std::unexpected(type_error("invalid IPv6 hostname '" + std::string(value) + "'"));
    }
    result += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return result;
}

quorin::Result<std::string> canonicalize_port(std::string_view value, std::optional<std::string_view> protocol) {
  if (value.empty()) return std::string();
  url::Url dummy = dummy_url();
  dummy.scheme = protocol ? std::string(*protocol) : std::string();
  if (!url::parse_with_override(value, dummy, url::State::Port)) {
    return std::unexpected(type_error("invalid port '" + std::string(value) + "'"));
  }
  return dummy.port ? std::to_string(*dummy.port) : std::string();
}

quorin::Result<std::string> canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  bool leading_slash = value.front() == '/';
  // The "/-" keeps the parser from adding a slash of its own or folding a
  // leading dot segment; it is cut off again below.
  std::string modified = leading_slash ? std::string() : std::string("/-");
  modified += value;
  url::Url dummy = dummy_url();
  dummy.path.clear();
  (void)url::parse_with_override(modified, dummy, url::State::PathStart);
  std::string result = dummy.pathname();
  if (!leading_slash) result = result.size() >= 2 ? result.substr(2) : std::string();
  return result;
}

quorin::Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  url::Url dummy = dummy_url();
  dummy.has_opaque_path = true;
  dummy.path.assign(1, std::string());
  if (!url::parse_with_override(value, dummy, url::State::OpaquePath)) {
    return std::unexpected(type_error("invalid pathname '" + std::string(value) + "'"));
  }
  return dummy.pathname();
}

quorin::Result<std::string> canonicalize_search(std::string_view value) {
  if (value.empty()) return std::string();
  url::Url dummy = dummy_url();
  dummy.query = std::string();
  (void)url::parse_with_override(value, dummy, url::State::Query);
  return dummy.query.value_or(std::string());
}

quorin::Result<std::string> canonicalize_hash(std::string_view value) {
  if (value.empty()) return std::string();
  url::Url dummy = dummy_url();
  dummy.fragment = std::string();
  (void)url::parse_with_override(value, dummy, url::State::Fragment);
  return dummy.fragment.value_or(std::string());
}

// ---------------------------------------------------------------------------
// Components: https://urlpattern.spec.whatwg.org/#component

using Groups = std::vector<std::optional<std::string>>;

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 0x7F) return false;
  }
  return true;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Matches a part list that has no regexp group and no repeating modifier,
// with the semantics of the regular expression the standard would generate
// for it (lazy segment wildcards, greedy full wildcards, greedy optionals),
// so that the common patterns need no regex engine at all. The address is
// the page's choice, so the work is bounded by parts times its length: a
// search that tried every end of every wildcard would be quadratic with two
// wildcards ("/*a*b") and worse with more.
class PartMatcher {
 public:
  struct Item {
    PartType type = PartType::FixedText;  // FixedText, SegmentWildcard or FullWildcard
    std::string text;                     // fixed text, or the group's prefix
    std::string suffix;
    bool optional = false;
    int group = -1;
  };

  static bool handles(const std::vector<Part>& parts) {
    for (const Part& part : parts) {
      if (part.type == PartType::Regexp) return false;
      if (part.modifier != Modifier::None && part.modifier != Modifier::Optional) return false;
    }
    return true;
  }

  PartMatcher(const std::vector<Part>& parts, const PatternOptions& options)
      : delimiter_(options.delimiter), ignore_case_(options.ignore_case) {
    int group = 0;
    for (const Part& part : parts) {
      Item item;
      item.type = part.type;
      item.optional = part.modifier == Modifier::Optional;
      if (part.type == PartType::FixedText) {
        item.text = part.value;
      } else {
        item.text = part.prefix;
        item.suffix = part.suffix;
        item.group = group++;
      }
      items_.push_back(std::move(item));
    }
    group_count_ = static_cast<std::size_t>(group);
    if (items_.empty()) {
      shape_ = Shape::Empty;
    } else if (items_.size() == 1 && !items_[0].optional) {
      const Item& only = items_[0];
      if (only.type == PartType::FixedText) shape_ = Shape::Fixed;
      if (only.type == PartType::FullWildcard && only.text.empty() && only.suffix.empty()) shape_ = Shape::Anything;
    }
  }

  // Whether the component matches, without collecting groups.
  quorin::Result<bool> test(std::string_view input) const {
    switch (shape_) {
      case Shape::Empty:
        return input.empty();
      case Shape::Fixed:
        return input.size() == items_[0].text.size() && text_at(input, 0, items_[0].text);
      case Shape::Anything:
        return no_terminator(input);
      case Shape::General:
        break;
    }
    auto table = solve(input);
    if (!table) return std::unexpected(table.error());
    return table->at(0, 0);
  }

  quorin::Result<std::optional<Groups>> match(std::string_view input) const {
    if (shape_ == Shape::Anything) {
      if (!no_terminator(input)) return std::optional<Groups>();
      return std::optional<Groups>(Groups{std::string(input)});
    }
    auto solved = solve(input);
    if (!solved) return std::unexpected(solved.error());
    const Table& table = *solved;
    if (!table.at(0, 0)) return std::optional<Groups>();

    // The table says, for every part and position, whether the rest can
    // still match; walking forward and taking at each part the first end in
    // the expression's own order of preference that the table allows gives
    // exactly the groups a backtracking engine would report.
    Groups groups(group_count_);
    std::size_t pos = 0;
    for (std::size_t index = 0; index < items_.size(); ++index) {
      const Item& item = items_[index];
      if (item.type == PartType::FixedText) {
        // Optional text is taken when the rest allows, as `?` is greedy.
        if (text_at(input, pos, item.text) && table.at(index + 1, pos + item.text.size())) pos += item.text.size();
        continue;
      }
      if (const auto end = preferred_end(table, index, pos)) {
        const std::size_t start = pos + item.text.size();
        groups[static_cast<std::size_t>(item.group)] = std::string(input.substr(start, *end - start));
        pos = *end + item.suffix.size();
      }
      // Otherwise the table allows only skipping this optional part.
    }
    return std::optional<Groups>(std::move(groups));
  }

 private:
  // Row `index`, column `pos`: whether parts index.. match input[pos..] to
  // its end. Row items_.size() is the empty remainder.
  struct Table {
    std::string_view input;
    std::size_t width = 0;
    std::vector<unsigned char> cells;
    bool at(std::size_t index, std::size_t pos) const { return cells[index * width + pos] != 0; }
  };

  bool text_at(std::string_view input, std::size_t pos, std::string_view text) const {
    if (input.size() - pos < text.size()) return false;
    if (!ignore_case_) return input.compare(pos, text.size(), text) == 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (ascii_lower(input[pos + i]) != ascii_lower(text[i])) return false;
    }
    return true;
  }
  static bool boundary(std::string_view input, std::size_t pos) {
    return pos >= input.size() || (static_cast<unsigned char>(input[pos]) & 0xC0) != 0x80;
  }
  // `.` stops at line terminators: LF, CR, U+2028, U+2029.
  static std::size_t terminator_length(std::string_view input, std::size_t pos) {
    char c = input[pos];
    if (c == '\n' || c == '\r') return 1;
    if (static_cast<unsigned char>(c) == 0xE2 && pos + 2 < input.size() &&
        static_cast<unsigned char>(input[pos + 1]) == 0x80 &&
        (static_cast<unsigned char>(input[pos + 2]) == 0xA8 || static_cast<unsigned char>(input[pos + 2]) == 0xA9)) {
      return 3;
    }
    return 0;
  }

  // The first end a wildcard part's group may have when it starts at
  // `start`: a segment wildcard takes at least one character, and an optional
  // part that would match nothing at all counts as absent
  // (https://tc39.es/ecma262/#sec-runtime-semantics-repeatmatcher-abstract-operation).
  static std::size_t first_end(const Item& item, std::size_t start) {
    const bool nonempty = item.type == PartType::SegmentWildcard ||
                          (item.optional && item.text.empty() && item.suffix.empty());
    return nonempty ? start + 1 : start;
  }

  // Whether a part's group must stop before the character at `pos`: a segment
  // wildcard before the delimiter, a full wildcard before a line terminator.
  bool stops_at(PartType type, std::string_view input, std::size_t pos) const {
    if (type == PartType::SegmentWildcard) return !delimiter_.empty() && input[pos] == delimiter_[0];
    return terminator_length(input, pos) != 0;
  }

  // Whether the group of wildcard part `index` may end at `end`: on a code
  // point boundary, followed by its suffix and by a match of the rest.
  bool may_end(const Table& table, std::size_t index, std::size_t end) const {
    const Item& item = items_[index];
    return boundary(table.input, end) && text_at(table.input, end, item.suffix) &&
           table.at(index + 1, end + item.suffix.size());
  }

  // Fills the table from the last part back, each row in one pass over the
  // input: a wildcard asks only whether some allowed end lies within its
  // range, which the nearest allowed end at or after each position answers.
  // Time and space are (parts + 1) * (input length + 1), plus the fixed texts'
  // comparisons.
  quorin::Result<Table> solve(std::string_view input) const {
    const std::size_t width = input.size() + 1;
    // Past this size the input is far beyond any real address (and every
    // position fits in 32 bits).
    if ((items_.size() + 1) * width > (std::size_t{1} << 24)) {
      return std::unexpected(type_error("input too long to match"));
    }
    Table table{input, width, std::vector<unsigned char>((items_.size() + 1) * width, 0)};
    table.cells[items_.size() * width + input.size()] = 1;
    constexpr std::uint32_t kNone = UINT32_MAX;
    // next_end[e]: the nearest end at or after e that the rest allows.
    std::vector<std::uint32_t> next_end(width + 1);
    for (std::size_t index = items_.size(); index-- > 0;) {
      const Item& item = items_[index];
      unsigned char* row = &table.cells[index * width];
      if (item.type == PartType::FixedText) {
        for (std::size_t pos = 0; pos < width; ++pos) {
          row[pos] = (text_at(input, pos, item.text) && table.at(index + 1, pos + item.text.size())) ||
                     (item.optional && table.at(index + 1, pos));
        }
        continue;
      }
      next_end[width] = kNone;
      for (std::size_t end = width; end-- > 0;) {
        next_end[end] = may_end(table, index, end) ? static_cast<std::uint32_t>(end) : next_end[end + 1];
      }
      // Walking back, `last` is the last end a group starting at `start` may
      // have: the first stop (delimiter or line terminator) at or after it.
      std::size_t last = input.size();
      for (std::size_t pos = width; pos-- > 0;) {
        const std::size_t start = pos + item.text.size();
        bool matched = false;
        if (start <= input.size()) {
          if (start < input.size() && stops_at(item.type, input, start)) last = start;
          if (text_at(input, pos, item.text)) {
            const std::size_t first = first_end(item, start);
            matched = first <= last && next_end[first] <= last;
          }
        }
        row[pos] = matched || (item.optional && table.at(index + 1, pos));
      }
    }
    return table;
  }

  // The end the expression prefers for wildcard part `index` at `pos` among
  // those the table allows: the shortest for a lazy segment wildcard, the
  // longest for a greedy full wildcard; none when the part is skipped.
  std::optional<std::size_t> preferred_end(const Table& table, std::size_t index, std::size_t pos) const {
    const Item& item = items_[index];
    const std::string_view input = table.input;
    if (!text_at(input, pos, item.text)) return std::nullopt;
    const std::size_t start = pos + item.text.size();
    std::size_t last = start;
    while (last < input.size() && !stops_at(item.type, input, last)) ++last;
    const std::size_t first = first_end(item, start);
    if (item.type == PartType::SegmentWildcard) {
      for (std::size_t end = first; end <= last; ++end) {
        if (may_end(table, index, end)) return end;
      }
    } else {
      for (std::size_t end = last + 1; end-- > first;) {
        if (may_end(table, index, end)) return end;
      }
    }
    return std::nullopt;
  }

  static bool no_terminator(std::string_view input) {
    for (std::size_t i = 0; i < input.size(); ++i) {
      if (terminator_length(input, i) != 0) return false;
    }
    return true;
  }

  // Shapes common enough to skip the general search: an empty pattern, one
  // fixed text, one bare full wildcard.
  enum class Shape { General, Empty, Fixed, Anything };
  Shape shape_ = Shape::General;
  std::vector<Item> items_;
  std::string delimiter_;
  bool ignore_case_ = false;
  std::size_t group_count_ = 0;
};

struct RegexMatcher {
  std::shared_ptr<const std::regex> regex;
  std::size_t source_length = 0;
  std::size_t group_count = 0;

  quorin::Result<std::optional<Groups>> match(std::string_view input) const {
    // Byte-wise matching equals code-point matching only on ASCII text, which
    // is all a canonicalised component can hold.
    if (!is_ascii(input)) {
      return std::unexpected(type_error("regular expression component cannot match non-ASCII text exactly"));
    }
    if (input.size() * (source_length + detail::kRegexWorkPerCharacter) > detail::kRegexWorkBudget) {
      return std::unexpected(type_error("input too long for a regular expression component"));
    }
    std::match_results<std::string_view::const_iterator> m;
    bool found = false;
    try {
      found = std::regex_search(input.begin(), input.end(), m, *regex);
    } catch (const std::regex_error& e) {
      return std::unexpected(type_error(std::string("regular expression match failed: ") + e.what()));
    }
    if (!found) return std::optional<Groups>();
    Groups groups;
    for (std::size_t i = 1; i <= group_count; ++i) {
      if (i < m.size() && m[i].matched) groups.emplace_back(m[i].str());
      else groups.emplace_back(std::nullopt);
    }
    return std::optional<Groups>(std::move(groups));
  }
};

struct Component {
  std::string pattern_string;
  std::vector<std::string> names;
  bool has_regexp_groups = false;
  std::variant<PartMatcher, RegexMatcher> matcher{RegexMatcher{}};

  quorin::Result<bool> test(std::string_view input) const {
    if (const auto* parts = std::get_if<PartMatcher>(&matcher)) return parts->test(input);
    auto groups = match(input);
    if (!groups) return std::unexpected(groups.error());
    return groups->has_value();
  }

  quorin::Result<std::optional<Groups>> match(std::string_view input) const {
    return std::visit([&](const auto& m) { return m.match(input); }, matcher);
  }
};

// https://urlpattern.spec.whatwg.org/#compile-a-component
quorin::Result<Component> compile_component(std::string_view input, const detail::EncodingCallback& encode,
                                    const PatternOptions& options) {
  auto parts = detail::parse_pattern_string(input, options, encode);
  if (!parts) return std::unexpected(parts.error());
  Component component;
  component.pattern_string = detail::generate_pattern_string(*parts, options);
  for (const Part& part : *parts) {
    if (part.type != PartType::FixedText) component.names.push_back(part.name);
    if (part.type == PartType::Regexp) component.has_regexp_groups = true;
  }
  if (parts->size() > detail::kMaxParts) {
    return std::unexpected(type_error("pattern not supported by the matching engine: more than " +
                                      std::to_string(detail::kMaxParts) + " parts in one component"));
  }
  if (PartMatcher::handles(*parts)) {
    component.matcher = PartMatcher(*parts, options);
    return component;
  }
  std::vector<Part> engine_parts = *parts;
  for (Part& part : engine_parts) {
    bool nullable = part.type == PartType::FullWildcard;
    if (part.type == PartType::Regexp) {
      auto translated = detail::translate_regexp_group(part.value);
      if (!translated) {
        return std::unexpected(type_error("regexp group (" + part.value + "): " + translated.error().message));
      }
      part.value = std::move(translated->source);
      nullable = translated->nullable;
    }
    // ECMAScript counts a modified group that matched nothing as absent;
    // std::regex reports it as an empty match.
    if (nullable && part.modifier != Modifier::None && part.prefix.empty() && part.suffix.empty()) {
      return std::unexpected(type_error(
          "regular expression not supported by the matching engine: a modified group that can match the empty string"));
    }
    if (part.type == PartType::Regexp) {
      continue;
    } else if (part.type == PartType::SegmentWildcard && options.delimiter.empty()) {
      // "[^]" (any code point) is spelled "[\s\S]" for std::regex.
      part.type = PartType::Regexp;
      part.value = "[\\s\\S]+?";
    }
  }
  auto [source, names] = detail::generate_regular_expression(engine_parts, options);
  if (source.size() > detail::kMaxRegexSource) {
    return std::unexpected(type_error("regular expression not supported by the matching engine: longer than " +
                                      std::to_string(detail::kMaxRegexSource) + " characters"));
  }
  RegexMatcher matcher;
  try {
    auto flags = std::regex::ECMAScript;
    if (options.ignore_case) flags |= std::regex::icase;
    matcher.regex = std::make_shared<const std::regex>(source, flags);
  } catch (const std::regex_error& e) {
    return std::unexpected(type_error("regular expression not supported by the matching engine: " + source + " (" +
                                      e.what() + ")"));
  }
  matcher.source_length = source.size();
  matcher.group_count = names.size();
  component.matcher = std::move(matcher);
  return component;
}

// https://urlpattern.spec.whatwg.org/#protocol-component-matches-a-special-scheme
bool matches_special_scheme(const Component& protocol) {
  for (std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
    auto m = protocol.match(scheme);
    if (m && *m) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Constructor string parsing: https://urlpattern.spec.whatwg.org/#constructor-string-parsing

using detail::Token;
using detail::TokenType;

class ConstructorStringParser {
 public:
  enum class State { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

  explicit ConstructorStringParser(std::u32string input) : input_(std::move(input)) {}

  quorin::Result<UrlPatternInit> run() {
    auto tokens = detail::tokenize(input_, detail::TokenizePolicy::Lenient);
    if (!tokens) return std::unexpected(tokens.error());
    tokens_ = std::move(*tokens);
    while (index_ < tokens_.size()) {
      increment_ = 1;
      if (tokens_[index_].type == TokenType::End) {
        if (state_ == State::Init) {
          rewind();
          if (is_hash_prefix()) change_state(State::Hash, 1);
          else if (is_search_prefix()) change_state(State::Search, 1);
          else change_state(State::Pathname, 0);
          index_ += increment_;
          continue;
        }
        if (state_ == State::Authority) {
          rewind_and_set_state(State::Hostname);
          index_ += increment_;
          continue;
        }
        change_state(State::Done, 0);
        break;
      }
      if (tokens_[index_].type == TokenType::Open) {
        ++group_depth_;
        index_ += increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (tokens_[index_].type == TokenType::Close) {
          --group_depth_;
        } else {
          index_ += increment_;
          continue;
        }
      }
      switch (state_) {
        case State::Init:
          if (is_non_special(index_, ":")) rewind_and_set_state(State::Protocol);
          break;
        case State::Protocol:
          if (is_non_special(index_, ":")) {
            auto flag = compute_special_scheme_flag();
            if (!flag) return std::unexpected(flag.error());
            State next = State::Pathname;
            std::size_t skip = 1;
            if (is_non_special(index_ + 1, "/") && is_non_special(index_ + 2, "/")) {
              next = State::Authority;
              skip = 3;
            } else if (special_scheme_) {
              next = State::Authority;
            }
            change_state(next, skip);
          }
          break;
        case State::Authority:
          if (is_non_special(index_, "@")) {
            rewind_and_set_state(State::Username);
          } else if (is_non_special(index_, "/") || is_search_prefix() || is_hash_prefix()) {
            rewind_and_set_state(State::Hostname);
          }
          break;
        case State::Username:
          if (is_non_special(index_, ":")) change_state(State::Password, 1);
          else if (is_non_special(index_, "@")) change_state(State::Hostname, 1);
          break;
        case State::Password:
          if (is_non_special(index_, "@")) change_state(State::Hostname, 1);
          break;
        case State::Hostname:
          if (is_non_special(index_, "[")) ++ipv6_depth_;
          else if (is_non_special(index_, "]")) --ipv6_depth_;
          else if (is_non_special(index_, ":") && ipv6_depth_ == 0) change_state(State::Port, 1);
          else if (is_non_special(index_, "/")) change_state(State::Pathname, 0);
          else if (is_search_prefix()) change_state(State::Search, 1);
          else if (is_hash_prefix()) change_state(State::Hash, 1);
          break;
        case State::Port:
          if (is_non_special(index_, "/")) change_state(State::Pathname, 0);
          else if (is_search_prefix()) change_state(State::Search, 1);
          else if (is_hash_prefix()) change_state(State::Hash, 1);
          break;
        case State::Pathname:
          if (is_search_prefix()) change_state(State::Search, 1);
          else if (is_hash_prefix()) change_state(State::Hash, 1);
          break;
        case State::Search:
          if (is_hash_prefix()) change_state(State::Hash, 1);
          break;
        case State::Hash:
        case State::Done:
          break;
      }
      index_ += increment_;
    }
    if (result_.hostname && !result_.port) result_.port = std::string();
    return std::move(result_);
  }

 private:
  std::optional<std::string>& field(State state) {
    switch (state) {
      case State::Protocol: return result_.protocol;
      case State::Username: return result_.username;
      case State::Password: return result_.password;
      case State::Hostname: return result_.hostname;
      case State::Port: return result_.port;
      case State::Pathname: return result_.pathname;
      case State::Search: return result_.search;
      default: return result_.hash;
    }
  }

  // https://urlpattern.spec.whatwg.org/#change-state
  void change_state(State new_state, std::size_t skip) {
    if (state_ != State::Init && state_ != State::Authority && state_ != State::Done) {
      field(state_) = make_component_string();
    }
    if (state_ != State::Init && new_state != State::Done) {
      bool before_host = state_ == State::Protocol || state_ == State::Authority || state_ == State::Username ||
                         state_ == State::Password;
      bool through_port = before_host || state_ == State::Hostname || state_ == State::Port;
      if (before_host &&
          (new_state == State::Port || new_state == State::Pathname || new_state == State::Search ||
           new_state == State::Hash) &&
          !result_.hostname) {
        result_.hostname = std::string();
      }
      if (through_port && (new_state == State::Search || new_state == State::Hash) && !result_.pathname) {
        result_.pathname = special_scheme_ ? std::string("/") : std::string();
      }
      if ((through_port || state_ == State::Pathname) && new_state == State::Hash && !result_.search) {
        result_.search = std::string();
      }
    }
    state_ = new_state;
    index_ += skip;
    component_start_ = index_;
    increment_ = 0;
  }

  void rewind() {
    index_ = component_start_;
    increment_ = 0;
  }
  void rewind_and_set_state(State state) {
    rewind();
    state_ = state;
  }

  const Token& safe_token(std::size_t index) const {
    if (index < tokens_.size()) return tokens_[index];
    return tokens_.back();
  }

  bool is_non_special(std::size_t index, std::string_view value) const {
    const Token& token = safe_token(index);
    if (token.value != value) return false;
    return token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
           token.type == TokenType::InvalidChar;
  }

  bool is_search_prefix() const {
    if (is_non_special(index_, "?")) return true;
    if (tokens_[index_].value != "?") return false;
    if (index_ == 0) return true;
    const Token& previous = safe_token(index_ - 1);
    return !(previous.type == TokenType::Name || previous.type == TokenType::Regexp ||
             previous.type == TokenType::Close || previous.type == TokenType::Asterisk);
  }
  bool is_hash_prefix() const { return is_non_special(index_, "#"); }

  std::string make_component_string() const {
    const Token& token = tokens_[index_];
    std::size_t start = safe_token(component_start_).index;
    std::size_t end = token.index;
    if (end < start) return std::string();
    return detail::encode_utf8(std::u32string_view(input_).substr(start, end - start));
  }

  quorin::Result<void> compute_special_scheme_flag() {
    auto protocol = compile_component(make_component_string(), canonicalize_protocol, detail::kDefaultOptions);
    if (!protocol) return std::unexpected(protocol.error());
    if (matches_special_scheme(*protocol)) special_scheme_ = true;
    return {};
  }

  std::u32string input_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  std::size_t component_start_ = 0;
  std::size_t index_ = 0;
  std::size_t increment_ = 1;
  std::size_t group_depth_ = 0;
  long ipv6_depth_ = 0;
  bool special_scheme_ = false;
  State state_ = State::Init;
};

// ---------------------------------------------------------------------------
// https://urlpattern.spec.whatwg.org/#process-a-urlpatterninit

enum class InitType { Pattern, Url };

std::string process_base_url_string(std::string_view input, InitType type) {
  if (type != InitType::Pattern) return std::string(input);
  return detail::escape_pattern_string(input);
}

bool is_absolute_pathname(std::string_view input, InitType type) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  if (type == InitType::Url) return false;
  if (input.size() < 2) return false;
  return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

quorin::Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type, std::optional<std::string> initial) {
  UrlPatternInit result;
  if (initial) {
    result.protocol = result.username = result.password = result.hostname = result.port = result.pathname =
        result.search = result.hash = *initial;
  }
  std::optional<url::Url> base;
  if (init.base_url) {
    auto parsed = url::parse(*init.base_url);
    if (!parsed) return std::unexpected(type_error(kBadBaseUrl));
    base = std::move(*parsed);
    const url::Url& b = *base;
    if (!init.protocol) result.protocol = process_base_url_string(b.scheme, type);
    if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port && !init.username) {
      result.username = process_base_url_string(b.username, type);
    }
    if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port && !init.username &&
        !init.password) {
      result.password = process_base_url_string(b.password, type);
    }
    if (!init.protocol && !init.hostname) {
      result.hostname = process_base_url_string(b.host.value_or(std::string()), type);
    }
    if (!init.protocol && !init.hostname && !init.port) {
      result.port = b.port ? std::to_string(*b.port) : std::string();
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname) {
      result.pathname = process_base_url_string(b.pathname(), type);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search) {
      result.search = process_base_url_string(b.query.value_or(std::string()), type);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search && !init.hash) {
      result.hash = process_base_url_string(b.fragment.value_or(std::string()), type);
    }
  }
  auto apply = [&](std::optional<std::string>& out, quorin::Result<std::string> value) -> quorin::Result<void> {
    if (!value) return std::unexpected(value.error());
    out = std::move(*value);
    return {};
  };
  bool pattern = type == InitType::Pattern;
  if (init.protocol) {
    std::string stripped = *init.protocol;
    if (!stripped.empty() && stripped.back() == ':') stripped.pop_back();
    if (auto r = apply(result.protocol, pattern ? quorin::Result<std::string>(stripped) : canonicalize_protocol(stripped)); !r) {
      return std::unexpected(r.error());
    }
  }
  if (init.username) {
    if (auto r = apply(result.username, pattern ? quorin::Result<std::string>(*init.username)
                                                : canonicalize_username(*init.username));
        !r) {
      return std::unexpected(r.error());
    }
  }
  if (init.password) {
    if (auto r = apply(result.password, pattern ? quorin::Result<std::string>(*init.password)
                                                : canonicalize_password(*init.password));
        !r) {
      return std::unexpected(r.error());
    }
  }
  if (init.hostname) {
    if (auto r = apply(result.hostname, pattern ? quorin::Result<std::string>(*init.hostname)
                                                : canonicalize_hostname(*init.hostname));
        !r) {
      return std::unexpected(r.error());
    }
  }
  std::string protocol = result.protocol.value_or(std::string());
  if (init.port) {
    if (auto r = apply(result.port, pattern ? quorin::Result<std::string>(*init.port)
                                            : canonicalize_port(*init.port, std::string_view(protocol)));
        !r) {
      return std::unexpected(r.error());
    }
  }
  if (init.pathname) {
    std::string pathname = *init.pathname;
    if (base && !base->has_opaque_path && !is_absolute_pathname(pathname, type)) {
      std::string base_path = process_base_url_string(base->pathname(), type);
      auto slash = base_path.rfind('/');
      if (slash != std::string::npos) pathname = base_path.substr(0, slash + 1) + pathname;
    }
    quorin::Result<std::string> processed = pathname;
    if (!pattern) {
      if (protocol.empty() || url::is_special_scheme(protocol)) processed = canonicalize_pathname(pathname);
      else processed = canonicalize_opaque_pathname(pathname);
    }
    if (auto r = apply(result.pathname, std::move(processed)); !r) return std::unexpected(r.error());
  }
  if (init.search) {
    std::string stripped = *init.search;
    if (!stripped.empty() && stripped.front() == '?') stripped.erase(0, 1);
    if (auto r = apply(result.search, pattern ? quorin::Result<std::string>(stripped) : canonicalize_search(stripped)); !r) {
      return std::unexpected(r.error());
    }
  }
  if (init.hash) {
    std::string stripped = *init.hash;
    if (!stripped.empty() && stripped.front() == '#') stripped.erase(0, 1);
    if (auto r = apply(result.hash, pattern ? quorin::Result<std::string>(stripped) : canonicalize_hash(stripped)); !r) {
      return std::unexpected(r.error());
    }
  }
  return result;
}

// https://urlpattern.spec.whatwg.org/#hostname-pattern-is-an-ipv6-address
bool hostname_pattern_is_ipv6(std::string_view input) {
  std::u32string cps = detail::decode_utf8(input);
  if (cps.size() < 2) return false;
  if (cps[0] == U'[') return true;
  return (cps[0] == U'{' || cps[0] == U'\\') && cps[1] == U'[';
}

PatternOptions with_case(const PatternOptions& base, bool ignore_case) {
  PatternOptions options = base;
  options.ignore_case = ignore_case;
  return options;
}

constexpr std::size_t kComponentCount = 8;
enum ComponentIndex { kProtocol, kUsername, kPassword, kHostname, kPort, kPathname, kSearch, kHash };

}  // namespace

struct UrlPattern::Impl {
  std::array<Component, kComponentCount> components;
};

UrlPattern::UrlPattern(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UrlPattern::UrlPattern(const UrlPattern& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
UrlPattern::UrlPattern(UrlPattern&&) noexcept = default;
UrlPattern& UrlPattern::operator=(const UrlPattern& other) {
  if (this != &other) impl_ = std::make_unique<Impl>(*other.impl_);
  return *this;
}
UrlPattern& UrlPattern::operator=(UrlPattern&&) noexcept = default;
UrlPattern::~UrlPattern() = default;

quorin::Result<UrlPatternInit> parse_constructor_string(std::string_view pattern) {
  return ConstructorStringParser(detail::decode_utf8(pattern)).run();
}

quorin::Result<UrlPattern> UrlPattern::create(std::string_view pattern, std::optional<std::string_view> base_url,
                                              Options options) {
  auto init = parse_constructor_string(pattern);
  if (!init) return std::unexpected(init.error());
  if (!base_url && !init->protocol) return std::unexpected(type_error(kNoProtocol));
  if (base_url) init->base_url = std::string(*base_url);
  return create(*init, options);
}

// https://urlpattern.spec.whatwg.org/#url-pattern-create
quorin::Result<UrlPattern> UrlPattern::create(const UrlPatternInit& init, Options options) {
  auto processed = process_init(init, InitType::Pattern, std::nullopt);
  if (!processed) return std::unexpected(processed.error());
  UrlPatternInit& p = *processed;
  for (auto* field : {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname, &p.search, &p.hash}) {
    if (!*field) *field = "*";
  }
  if (url::is_special_scheme(*p.protocol)) {
    auto port = url::default_port(*p.protocol);
    if (port && *p.port == std::to_string(*port)) p.port = std::string();
  }
  auto impl = std::make_unique<Impl>();
  auto& c = impl->components;
  auto compile = [](Component& out, const std::string& input, const detail::EncodingCallback& encode,
                    const PatternOptions& opts) -> quorin::Result<void> {
    auto component = compile_component(input, encode, opts);
    if (!component) return std::unexpected(component.error());
    out = std::move(*component);
    return {};
  };
  using detail::kDefaultOptions;
  auto port_callback = [](std::string_view value) { return canonicalize_port(value, std::nullopt); };
  quorin::Result<void> r = compile(c[kProtocol], *p.protocol, canonicalize_protocol, kDefaultOptions);
  if (r) r = compile(c[kUsername], *p.username, canonicalize_username, kDefaultOptions);
  if (r) r = compile(c[kPassword], *p.password, canonicalize_password, kDefaultOptions);
  if (r) {
    r = compile(c[kHostname], *p.hostname,
                hostname_pattern_is_ipv6(*p.hostname) ? detail::EncodingCallback(canonicalize_ipv6_hostname)
                                                      : detail::EncodingCallback(canonicalize_hostname),
                detail::kHostnameOptions);
  }
  if (r) r = compile(c[kPort], *p.port, port_callback, kDefaultOptions);
  PatternOptions compile_options = with_case(kDefaultOptions, options.ignore_case);
  if (r) {
    if (matches_special_scheme(c[kProtocol])) {
      r = compile(c[kPathname], *p.pathname, canonicalize_pathname,
                  with_case(detail::kPathnameOptions, options.ignore_case));
    } else {
      r = compile(c[kPathname], *p.pathname, canonicalize_opaque_pathname, compile_options);
    }
  }
  if (r) r = compile(c[kSearch], *p.search, canonicalize_search, compile_options);
  if (r) r = compile(c[kHash], *p.hash, canonicalize_hash, compile_options);
  if (!r) return std::unexpected(r.error());
  return UrlPattern(std::move(impl));
}

quorin::Result<bool> UrlPattern::test(const Input& input, std::optional<std::string_view> base_url) const {
  if (const auto* text = std::get_if<std::string>(&input)) {
    // No groups are wanted: match the parsed record directly.
    std::optional<url::Url> base;
    if (base_url) {
      auto parsed_base = url::parse(*base_url);
      if (!parsed_base) return false;
      base = std::move(*parsed_base);
    }
    auto parsed = url::parse(*text, base ? &*base : nullptr);
    if (!parsed) return false;
    return test(*parsed);
  }
  auto result = exec(input, base_url);
  if (!result) return std::unexpected(result.error());
  return result->has_value();
}

// https://urlpattern.spec.whatwg.org/#url-pattern-match
quorin::Result<std::optional<urlpattern::Result>> UrlPattern::exec(const Input& input,
                                                                     std::optional<std::string_view> base_url) const {
  std::array<std::string, kComponentCount> values;
  urlpattern::Result result;
  result.inputs.push_back(input);
  if (const auto* init = std::get_if<UrlPatternInit>(&input)) {
    if (base_url) return std::unexpected(type_error(kBaseWithInit));
    auto applied = process_init(*init, InitType::Url, std::string());
    if (!applied) return std::optional<urlpattern::Result>();
    values = {*applied->protocol, *applied->username, *applied->password, *applied->hostname,
              *applied->port,     *applied->pathname, *applied->search,   *applied->hash};
  } else {
    const std::string& text = std::get<std::string>(input);
    std::optional<url::Url> base;
    if (base_url) {
      auto parsed = url::parse(*base_url);
      if (!parsed) return std::optional<urlpattern::Result>();
      base = std::move(*parsed);
      result.inputs.emplace_back(std::string(*base_url));
    }
    auto parsed = url::parse(text, base ? &*base : nullptr);
    if (!parsed) return std::optional<urlpattern::Result>();
    const url::Url& u = *parsed;
    values = {u.scheme, u.username, u.password, u.host.value_or(std::string()),
              u.port ? std::to_string(*u.port) : std::string(), u.pathname(),
              u.query.value_or(std::string()), u.fragment.value_or(std::string())};
  }
  std::array<ComponentResult*, kComponentCount> outs = {&result.protocol, &result.username, &result.password,
                                                        &result.hostname, &result.port,     &result.pathname,
                                                        &result.search,   &result.hash};
  for (std::size_t i = 0; i < kComponentCount; ++i) {
    const Component& component = impl_->components[i];
    auto groups = component.match(values[i]);
    if (!groups) return std::unexpected(groups.error());
    if (!*groups) return std::optional<urlpattern::Result>();
    outs[i]->input = values[i];
    for (std::size_t g = 0; g < component.names.size(); ++g) {
      outs[i]->groups.emplace_back(component.names[g], g < (*groups)->size() ? (**groups)[g] : std::nullopt);
    }
  }
  return std::optional<urlpattern::Result>(std::move(result));
}

quorin::Result<bool> UrlPattern::test(const url::Url& u) const {
  const std::string host = u.host.value_or(std::string());
  const std::string port = u.port ? std::to_string(*u.port) : std::string();
  const std::string pathname = u.pathname();
  const std::array<std::string_view, kComponentCount> values = {
      u.scheme, u.username, u.password, host, port, pathname,
      u.query ? std::string_view(*u.query) : std::string_view(),
      u.fragment ? std::string_view(*u.fragment) : std::string_view()};
  // In exec()'s order, so that both stop at the same component.
  for (std::size_t i = 0; i < kComponentCount; ++i) {
    auto matched = impl_->components[i].test(values[i]);
    if (!matched) return std::unexpected(matched.error());
    if (!*matched) return false;
  }
  return true;
}

const std::string& UrlPattern::protocol() const { return impl_->components[kProtocol].pattern_string; }
const std::string& UrlPattern::username() const { return impl_->components[kUsername].pattern_string; }
const std::string& UrlPattern::password() const { return impl_->components[kPassword].pattern_string; }
const std::string& UrlPattern::hostname() const { return impl_->components[kHostname].pattern_string; }
const std::string& UrlPattern::port() const { return impl_->components[kPort].pattern_string; }
const std::string& UrlPattern::pathname() const { return impl_->components[kPathname].pattern_string; }
const std::string& UrlPattern::search() const { return impl_->components[kSearch].pattern_string; }
const std::string& UrlPattern::hash() const { return impl_->components[kHash].pattern_string; }

bool UrlPattern::has_regexp_groups() const {
  for (const Component& component : impl_->components) {
    if (component.has_regexp_groups) return true;
  }
  return false;
}

}  // namespace quorin::urlpattern
