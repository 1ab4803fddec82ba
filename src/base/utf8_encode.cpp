#include "base/utf8_encode.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace quorin {
namespace {

// Fixed-length loops over local copies, without early exits, so the
// compiler does each in a few vector instructions (it may not, where the
// output could overlap the text).
constexpr std::size_t kBlock = 32;

bool ascii_block(const std::uint16_t* units) {
  std::uint16_t block[kBlock];
  std::memcpy(block, units, sizeof block);
  std::uint16_t any = 0;
  for (const std::uint16_t unit : block) any |= unit;
  return any < 0x80;
}

// Writes a block of ASCII units as its bytes.
void narrow_block(const std::uint16_t* units, char* out) {
  std::uint16_t block[kBlock];
  std::memcpy(block, units, sizeof block);
  char bytes[kBlock];
  for (std::size_t i = 0; i < kBlock; ++i) bytes[i] = static_cast<char>(block[i]);
  std::memcpy(out, bytes, kBlock);
}

// The same, but false, with nothing written, where a unit is not ASCII.
bool narrow_ascii_block(const std::uint16_t* units, char* out) {
  if (!ascii_block(units)) return false;
  narrow_block(units, out);
  return true;
}

// A block of units JSON.stringify writes as they are, all ASCII.
bool plain_json_block(const std::uint16_t* units) {
  std::uint16_t block[kBlock];
  std::memcpy(block, units, sizeof block);
  std::uint16_t escaped = 0;
  for (const std::uint16_t unit : block) {
    escaped |= static_cast<std::uint16_t>((unit < 0x20) | (unit >= 0x80) | (unit == '"') | (unit == '\\'));
  }
  return escaped == 0;
}

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// The character at text[at] and how many units it takes; an unpaired
// surrogate is U+FFFD, or itself where `kLoneAsItself`.
template <bool kLoneAsItself = false>
std::pair<char32_t, std::size_t> character_at(std::span<const std::uint16_t> text, std::size_t at) {
  const char32_t unit = text[at];
  if (!is_surrogate(unit)) return {unit, 1};
  if (unit <= 0xDBFF && at + 1 < text.size() && text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF) {
    return {0x10000 + ((unit - 0xD800) << 10) + (text[at + 1] - 0xDC00), 2};
  }
  return {kLoneAsItself ? unit : 0xFFFD, 1};
}

std::size_t size_of(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Writes the UTF-8 of scalar value `c`, `size` (size_of(c)) bytes.
void write_utf8(char32_t c, std::size_t size, char* to) {
  switch (size) {
    case 1:
      to[0] = static_cast<char>(c);
      return;
    case 2:
      to[0] = static_cast<char>(0xC0 | (c >> 6));
      to[1] = static_cast<char>(0x80 | (c & 0x3F));
      return;
    case 3:
      to[0] = static_cast<char>(0xE0 | (c >> 12));
      to[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      to[2] = static_cast<char>(0x80 | (c & 0x3F));
      return;
    default:
      to[0] = static_cast<char>(0xF0 | (c >> 18));
      to[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      to[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      to[3] = static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Whether JSON.stringify writes `c` as itself rather than as an escape.
bool plain_in_json(char32_t c) { return c >= 0x20 && c != '"' && c != '\\' && !is_surrogate(c); }

// The escape JSON.stringify writes for `c`, which is not plain, into
// `escape`, and its length.
std::size_t json_escape(char32_t c, char (&escape)[6]) {
  char short_form = 0;
  switch (c) {
    case '"': short_form = '"'; break;
    case '\\': short_form = '\\'; break;
    case '\b': short_form = 'b'; break;
    case '\f': short_form = 'f'; break;
    case '\n': short_form = 'n'; break;
    case '\r': short_form = 'r'; break;
    case '\t': short_form = 't'; break;
    default: break;
  }
  escape[0] = '\\';
  if (short_form) {
    escape[1] = short_form;
    return 2;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  escape[1] = 'u';
  for (int i = 0; i < 4; ++i) escape[2 + i] = kHex[(c >> (12 - 4 * i)) & 0xF];
  return 6;
}

}  // namespace

std::size_t utf8_size(std::span<const std::uint16_t> text) {
  std::size_t size = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text.size() - at >= kBlock && ascii_block(text.data() + at)) {
      size += kBlock;
      at += kBlock;
      continue;
    }
    // A block with something else in it is read a character at a time, to
    // its end, so text that is not ASCII is not checked a block per unit.
    for (const std::size_t end = std::min(text.size(), at + kBlock); at < end;) {
      const auto [c, units] = character_at(text, at);
      size += size_of(c);
      at += units;
    }
  }
  return size;
}

Utf8Progress encode_utf8(std::span<const std::uint16_t> text, std::span<char> out) {
  std::size_t at = 0;
  std::size_t written = 0;
  while (at < text.size()) {
    if (text.size() - at >= kBlock && out.size() - written >= kBlock &&
        narrow_ascii_block(text.data() + at, out.data() + written)) {
      written += kBlock;
      at += kBlock;
      continue;
    }
    for (const std::size_t end = std::min(text.size(), at + kBlock); at < end;) {
      const auto [c, units] = character_at(text, at);
      const std::size_t size = size_of(c);
      if (out.size() - written < size) return {at, written};
      write_utf8(c, size, out.data() + written);
      written += size;
      at += units;
    }
  }
  return {at, written};
}

Utf8Progress encode_json_string(std::span<const std::uint16_t> text, std::span<char> out) {
  std::size_t at = 0;
  std::size_t written = 0;
  while (at < text.size()) {
    if (text.size() - at >= kBlock && out.size() - written >= kBlock && plain_json_block(text.data() + at)) {
      narrow_block(text.data() + at, out.data() + written);
      written += kBlock;
      at += kBlock;
      continue;
    }
    for (const std::size_t end = std::min(text.size(), at + kBlock); at < end;) {
      const auto [c, units] = character_at<true>(text, at);
      const bool plain = plain_in_json(c);
      char escape[6];
      const std::size_t size = plain ? size_of(c) : json_escape(c, escape);
      if (out.size() - written < size) return {at, written};
      if (plain) {
        write_utf8(c, size, out.data() + written);
      } else {
        std::memcpy(out.data() + written, escape, size);
      }
      written += size;
      at += units;
    }
  }
  return {at, written};
}

}  // namespace quorin
