// The basic URL parser and host parser of the URL Standard
// (https://url.spec.whatwg.org/#url-parsing, https://url.spec.whatwg.org/#host-parsing).
//
// The state machine walks UTF-8 bytes rather than code points. That is exact here because every
// decision the standard makes is on an ASCII code point, and UTF-8 percent-encoding a code point
// is the same as percent-encoding each of its bytes. Invalid UTF-8 is first replaced with U+FFFD,
// as the standard's scalar-value-string input would have it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/url/idna.h"
#include "base/url/url.h"

namespace quorin::url {
namespace {

constexpr std::string_view kMissingScheme = "missing scheme";
constexpr std::string_view kInvalidScheme = "invalid scheme";
constexpr std::string_view kMissingHost = "missing host";
constexpr std::string_view kInvalidHost = "invalid host";
constexpr std::string_view kInvalidPort = "invalid port";
constexpr std::string_view kInvalidBase = "invalid base URL";
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

std::unexpected<ParseError> fail(std::string_view message) {
  return std::unexpected(ParseError{std::string(message)});
}

constexpr bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_hex_digit(int c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr char to_ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
constexpr int hex_value(int c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// ---------------------------------------------------------------------------------------------
// Percent-encode sets (https://url.spec.whatwg.org/#percent-encoded-bytes), as byte tables.

using EncodeSet = std::array<bool, 256>;

constexpr EncodeSet make_set(const EncodeSet& base, std::string_view extra) {
  EncodeSet set = base;
  for (char c : extra) set[static_cast<unsigned char>(c)] = true;
  return set;
}
constexpr EncodeSet make_c0_control_set() {
  EncodeSet set{};
  for (int c = 0; c < 256; ++c) set[c] = c < 0x20 || c > 0x7E;
  return set;
}

constexpr EncodeSet kC0ControlSet = make_c0_control_set();
constexpr EncodeSet kFragmentSet = make_set(kC0ControlSet, " \"<>`");
constexpr EncodeSet kQuerySet = make_set(kC0ControlSet, " \"#<>");
constexpr EncodeSet kSpecialQuerySet = make_set(kQuerySet, "'");
constexpr EncodeSet kPathSet = make_set(kQuerySet, "?^`{}");
constexpr EncodeSet kUserinfoSet = make_set(kPathSet, "/:;=@[\\]|");

void append_encoded(std::string& out, char c, const EncodeSet& set) {
  constexpr char kUpperHex[] = "0123456789ABCDEF";
  const auto byte = static_cast<unsigned char>(c);
  if (!set[byte]) {
    out += c;
    return;
  }
  out += '%';
  out += kUpperHex[byte >> 4];
  out += kUpperHex[byte & 0xF];
}

void append_encoded(std::string& out, std::string_view input, const EncodeSet& set) {
  for (char c : input) append_encoded(out, c, set);
}

// ---------------------------------------------------------------------------------------------
// UTF-8 repair, following the Encoding Standard's UTF-8 decoder: each maximal ill-formed
// subsequence becomes one U+FFFD (https://encoding.spec.whatwg.org/#utf-8-decoder).

// Length of the well-formed sequence at `at`, or 0 with `error_length` set to the bytes that
// make up the ill-formed subsequence.
std::size_t utf8_sequence_length(std::string_view s, std::size_t at, std::size_t& error_length) {
  const auto lead = static_cast<unsigned char>(s[at]);
  if (lead < 0x80) return 1;
  int needed = 0;
  unsigned char lower = 0x80, upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    error_length = 1;
    return 0;
  }
  std::size_t next = at + 1;
  for (int seen = 0; seen < needed; ++seen, ++next) {
    if (next >= s.size()) break;
    const auto trail = static_cast<unsigned char>(s[next]);
    if (trail < lower || trail > upper) break;
    lower = 0x80;
    upper = 0xBF;
  }
  if (next - at == static_cast<std::size_t>(needed) + 1) return next - at;
  error_length = next - at;
  return 0;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t error_length = 0;
    const std::size_t length = utf8_sequence_length(s, i, error_length);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

void append_repaired_utf8(std::string& out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t error_length = 0;
    const std::size_t length = utf8_sequence_length(s, i, error_length);
    if (length == 0) {
      out += kReplacementCharacter;
      i += error_length;
    } else {
      out.append(s, i, length);
      i += length;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Host parsing (https://url.spec.whatwg.org/#host-parsing).

constexpr bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

constexpr bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// https://url.spec.whatwg.org/#ipv4-number-parser. Values past 2^32 only need to stay past it,
// so they saturate instead of overflowing.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : input) {
    unsigned digit;
    if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    if (value > kSaturated) value = kSaturated;
  }
  return value;
}

// https://url.spec.whatwg.org/#ends-in-a-number-checker
bool ends_in_a_number(std::string_view input) {
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  const std::size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_ascii_digit(c);
  return all_digits || parse_ipv4_number(last).has_value();
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

// https://url.spec.whatwg.org/#concept-ipv4-parser
std::optional<std::string> parse_ipv4(std::string_view input) {
  std::array<std::string_view, 4> parts;
  std::size_t count = 0;
  if (input.back() == '.' && input.size() > 1) input.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    if (count == parts.size()) return std::nullopt;
    parts[count++] = input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::array<std::uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < count; ++i) {
    const auto number = parse_ipv4_number(parts[i]);
    if (!number) return std::nullopt;
    numbers[i] = *number;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t last = numbers[count - 1];
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t address = last;
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return serialize_ipv4(static_cast<std::uint32_t>(address));
}

using Ipv6Address = std::array<std::uint16_t, 8>;

// https://url.spec.whatwg.org/#concept-ipv6-parser
std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex_digit(at(p))) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

// https://url.spec.whatwg.org/#concept-ipv6-serializer, with the compressed piece being the
// first longest run of at least two zero pieces.
std::string serialize_ipv6(const Ipv6Address& address) {
  std::optional<std::size_t> compress;
  std::size_t longest = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > longest) {
      longest = end - i;
      compress = i;
    }
    i = end;
  }
  constexpr char kLowerHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (address[i] >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out += kLowerHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// https://url.spec.whatwg.org/#concept-opaque-host-parser
std::optional<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  std::string out;
  out.reserve(input.size());
  append_encoded(out, input, kC0ControlSet);
  return out;
}

// https://url.spec.whatwg.org/#concept-domain-to-ascii (the domain parser with beStrict false).
// ASCII input is only lower-cased, whatever UTS #46 would say about it; anything else goes
// through UTS #46 ToASCII with the relaxed parameters.
std::optional<std::string> parse_domain(std::string domain) {
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string result;
  if (ascii) {
    for (char& c : domain) c = to_ascii_lower(c);
    result = std::move(domain);
  } else {
    auto converted = idna::domain_to_ascii(domain, false);
    if (!converted) return std::nullopt;
    result = std::move(*converted);
  }
  if (result.empty()) return std::nullopt;
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return result;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
        is_ascii_hex_digit(input[i + 2])) {
      out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

// https://url.spec.whatwg.org/#concept-host-parser; the result is the serialised host.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (is_opaque) return parse_opaque_host(input);
  std::string domain;
  if (input.find('%') == std::string_view::npos) {
    domain.assign(input);
  } else {
    const std::string decoded = percent_decode(input);
    if (is_valid_utf8(decoded)) {
      domain = decoded;
    } else {
      append_repaired_utf8(domain, decoded);
    }
  }
  auto ascii_domain = parse_domain(std::move(domain));
  if (!ascii_domain) return std::nullopt;
  if (ends_in_a_number(*ascii_domain)) return parse_ipv4(*ascii_domain);
  return ascii_domain;
}

// ---------------------------------------------------------------------------------------------
// URL parsing helpers (https://url.spec.whatwg.org/#url-miscellaneous).

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_ascii_lower(a[i]) != lower[i]) return false;
  }
  return true;
}
// https://url.spec.whatwg.org/#single-dot-path-segment
bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ignoring_ascii_case(s, "%2e"); }
// https://url.spec.whatwg.org/#double-dot-path-segment
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
         equals_ignoring_ascii_case(s, "%2e%2e");
}

// https://url.spec.whatwg.org/#shorten-a-urls-path
void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

bool includes_credentials(const Url& url) { return !url.username.empty() || !url.password.empty(); }

constexpr bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
constexpr bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Steps 1 to 3 of the basic URL parser, plus the repair of invalid UTF-8. Copies only when the
// input needs changing.
std::string_view prepare_input(std::string_view input, bool trim, std::string& storage) {
  if (!is_valid_utf8(input)) {
    append_repaired_utf8(storage, input);
    input = storage;
  }
  if (trim) {
    while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
  }
  bool has_tab_or_newline = false;
  for (char c : input) has_tab_or_newline = has_tab_or_newline || is_tab_or_newline(c);
  if (!has_tab_or_newline) return input;
  std::string cleaned;
  cleaned.reserve(input.size());
  for (char c : input) {
    if (!is_tab_or_newline(c)) cleaned += c;
  }
  storage = std::move(cleaned);
  return storage;
}

constexpr int kEof = -1;

// Where the standard lets a part end, '?' starts the query and '#' the
// fragment; false, and nothing changed, for any other code point.
bool starts_query_or_fragment(int c, Url& url, State& state) {
  if (c == '?') {
    url.query.emplace();
    state = State::Query;
    return true;
  }
  if (c == '#') {
    url.fragment.emplace();
    state = State::Fragment;
    return true;
  }
  return false;
}

// https://url.spec.whatwg.org/#concept-basic-url-parser. `url_given` tells whether the caller
// passed a URL record (the setters' way), which skips the trimming of C0 controls and spaces.
std::expected<void, ParseError> basic_parse(std::string_view raw_input, const Url* base, Url& url,
                                            std::optional<State> state_override, bool url_given) {
  std::string storage;
  const std::string_view input = prepare_input(raw_input, !url_given, storage);
  const auto size = static_cast<std::ptrdiff_t>(input.size());

  State state = state_override.value_or(State::SchemeStart);
  const bool overridden = state_override.has_value();
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  bool special = is_special_scheme(url.scheme);

  if (state == State::OpaquePath && (!url.has_opaque_path || url.path.empty())) {
    url.has_opaque_path = true;
    url.path.assign(1, std::string());
  }

  const auto char_at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < size ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : kEof;
  };
  const auto rest_from = [&](std::ptrdiff_t i) { return input.substr(static_cast<std::size_t>(i)); };

  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = char_at(p);
    switch (state) {
      // https://url.spec.whatwg.org/#scheme-start-state
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer += to_ascii_lower(static_cast<char>(c));
          state = State::Scheme;
        } else if (!overridden) {
          state = State::NoScheme;
          --p;
        } else {
          return fail(kInvalidScheme);
        }
        break;

      // https://url.spec.whatwg.org/#scheme-state
      case State::Scheme:
        if (c != kEof && (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer += to_ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          if (overridden) {
            // The setters' early returns leave the URL as it was and are not failures.
            if (is_special_scheme(url.scheme) != is_special_scheme(buffer)) return {};
            if ((includes_credentials(url) || url.port) && buffer == "file") return {};
            if (url.scheme == "file" && url.host && url.host->empty()) return {};
          }
          url.scheme = buffer;
          special = is_special_scheme(url.scheme);
          if (overridden) {
            if (url.port && url.port == default_port(url.scheme)) url.port.reset();
            return {};
          }
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (special && base && base->scheme == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (char_at(p + 1) == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.has_opaque_path = true;
            url.path.assign(1, std::string());
            state = State::OpaquePath;
          }
        } else if (!overridden) {
          buffer.clear();
          state = State::NoScheme;
          p = -1;
        } else {
          return fail(kInvalidScheme);
        }
        break;

      // https://url.spec.whatwg.org/#no-scheme-state
      case State::NoScheme:
        if (!base || (base->has_opaque_path && c != '#')) return fail(kMissingScheme);
        if (base->has_opaque_path && c == '#') {
          url.scheme = base->scheme;
          special = is_special_scheme(url.scheme);
          url.has_opaque_path = true;
          url.path = base->path;
          url.query = base->query;
          url.fragment.emplace();
          state = State::Fragment;
        } else if (base->scheme != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#special-relative-or-authority-state
      case State::SpecialRelativeOrAuthority:
        if (c == '/' && char_at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#path-or-authority-state
      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#relative-state
      case State::Relative:
        url.scheme = base->scheme;
        special = is_special_scheme(url.scheme);
        if (c == '/' || (special && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.has_opaque_path = base->has_opaque_path;
          url.path = base->path;
          url.query = base->query;
          if (!starts_query_or_fragment(c, url, state) && c != kEof) {
            url.query.reset();
            shorten_path(url);
            state = State::Path;
            --p;
          }
        }
        break;

      // https://url.spec.whatwg.org/#relative-slash-state
      case State::RelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::Path;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#special-authority-slashes-state
      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && char_at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#authority-state
      case State::Authority:
        if (c == '@') {
          // A second "@" belongs to the credentials: the standard prepends "%40" to the buffer,
          // which lands in whichever field the buffer starts in.
          if (at_sign_seen) (password_token_seen ? url.password : url.username) += "%40";
          at_sign_seen = true;
          for (char b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, b, kUserinfoSet);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail(kMissingHost);
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      // https://url.spec.whatwg.org/#host-state
      case State::Host:
      case State::Hostname:
        if (overridden && url.scheme == "file") {
          --p;
          state = State::FileHost;
        } else if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail(kMissingHost);
          if (state_override == State::Hostname) return fail(kInvalidHost);
          auto host = parse_host(buffer, !special);
          if (!host) return fail(kInvalidHost);
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return fail(kMissingHost);
          if (overridden && buffer.empty() && (includes_credentials(url) || url.port)) {
            return fail(kMissingHost);
          }
          auto host = parse_host(buffer, !special);
          if (!host) return fail(kInvalidHost);
          url.host = std::move(*host);
          buffer.clear();
          state = State::PathStart;
          if (overridden) return {};
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      // https://url.spec.whatwg.org/#port-state
      case State::Port:
        if (is_ascii_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\') || overridden) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char digit : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(digit - '0');
              if (port > 65535) return fail(kInvalidPort);
            }
            const auto value = static_cast<std::uint16_t>(port);
            if (value == default_port(url.scheme)) {
              url.port.reset();
            } else {
              url.port = value;
            }
            buffer.clear();
            if (overridden) return {};
          }
          if (overridden) return fail(kInvalidPort);
          state = State::PathStart;
          --p;
        } else {
          return fail(kInvalidPort);
        }
        break;

      // https://url.spec.whatwg.org/#file-state
      case State::File:
        url.scheme = "file";
        special = true;
        url.host.emplace();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (!starts_query_or_fragment(c, url, state) && c != kEof) {
            url.query.reset();
            if (!starts_with_windows_drive_letter(rest_from(p))) {
              shorten_path(url);
            } else {
              url.path.clear();
            }
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#file-slash-state
      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(rest_from(p)) && !base->path.empty() &&
                is_normalized_windows_drive_letter(base->path[0])) {
              url.path.push_back(base->path[0]);
            }
          }
          state = State::Path;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#file-host-state
      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (!overridden && is_windows_drive_letter(buffer)) {
            // The buffer is kept: the path state takes it as the first segment.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host.emplace();
            if (overridden) return {};
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, !special);
            if (!host) return fail(kInvalidHost);
            if (*host == "localhost") host->clear();
            url.host = std::move(*host);
            if (overridden) return {};
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      // https://url.spec.whatwg.org/#path-start-state
      case State::PathStart:
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (!overridden && c == '?') {
          url.query.emplace();
          state = State::Query;
        } else if (!overridden && c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        } else if (overridden && !url.host) {
          url.path.emplace_back();
        }
        break;

      // https://url.spec.whatwg.org/#path-state
      case State::Path:
        if (c == kEof || c == '/' || (special && c == '\\') || (!overridden && (c == '?' || c == '#'))) {
          const bool at_slash = c == '/' || (special && c == '\\');
          if (is_double_dot_segment(buffer)) {
            shorten_path(url);
            if (!at_slash) url.path.emplace_back();
          } else if (is_single_dot_segment(buffer)) {
            if (!at_slash) url.path.emplace_back();
          } else {
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(buffer);
          }
          buffer.clear();
          starts_query_or_fragment(c, url, state);
        } else {
          append_encoded(buffer, static_cast<char>(c), kPathSet);
        }
        break;

      // https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
      case State::OpaquePath:
        if (starts_query_or_fragment(c, url, state)) break;
        if (c == ' ') {
          // A space right before the query or fragment is encoded so that it cannot be lost
          // as trailing space when those are removed later.
          const int next = char_at(p + 1);
          url.path[0] += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          append_encoded(url.path[0], static_cast<char>(c), kC0ControlSet);
        }
        break;

      // https://url.spec.whatwg.org/#query-state. Only UTF-8 is supported as the encoding, so
      // each byte can be encoded as it comes instead of buffering the whole query.
      case State::Query:
        if (!url.query) url.query.emplace();
        if (!overridden && c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          append_encoded(*url.query, static_cast<char>(c), special ? kSpecialQuerySet : kQuerySet);
        }
        break;

      // https://url.spec.whatwg.org/#fragment-state
      case State::Fragment:
        if (!url.fragment) url.fragment.emplace();
        if (c != kEof) append_encoded(*url.fragment, static_cast<char>(c), kFragmentSet);
        break;
    }
    if (p >= size) break;
  }
  return {};
}

}  // namespace

std::expected<Url, ParseError> parse(std::string_view input, const Url* base) {
  Url url;
  auto result = basic_parse(input, base, url, std::nullopt, false);
  if (!result) return std::unexpected(std::move(result.error()));
  return url;
}

std::expected<Url, ParseError> parse(std::string_view input, std::string_view base) {
  auto base_url = parse(base, nullptr);
  if (!base_url) return fail(kInvalidBase);
  return parse(input, &*base_url);
}

std::expected<void, ParseError> parse_with_override(std::string_view input, Url& url, State state_override) {
  return basic_parse(input, nullptr, url, state_override, true);
}

// https://url.spec.whatwg.org/#set-the-username: the encoding step only. Whether the URL can
// have a username at all is the caller's question (URL Pattern runs this on a blank record).
void set_username(Url& url, std::string_view value) {
  std::string repaired;
  if (!is_valid_utf8(value)) {
    append_repaired_utf8(repaired, value);
    value = repaired;
  }
  url.username.clear();
  append_encoded(url.username, value, kUserinfoSet);
}

// https://url.spec.whatwg.org/#set-the-password
void set_password(Url& url, std::string_view value) {
  std::string repaired;
  if (!is_valid_utf8(value)) {
    append_repaired_utf8(repaired, value);
    value = repaired;
  }
  url.password.clear();
  append_encoded(url.password, value, kUserinfoSet);
}

}  // namespace quorin::url
