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

// Writes a block of units that are all ASCII as its bytes; false, with
// nothing written, where one is not.
bool narrow_ascii_block(const std::uint16_t* units, char* out) {
  if (!ascii_block(units)) return false;
  std::uint16_t block[kBlock];
  std::memcpy(block, units, sizeof block);
  char bytes[kBlock];
  for (std::size_t i = 0; i < kBlock; ++i) bytes[i] = static_cast<char>(block[i]);
  std::memcpy(out, bytes, kBlock);
  return true;
}

// The character at text[at] and how many units it takes.
std::pair<char32_t, std::size_t> character_at(std::span<const std::uint16_t> text, std::size_t at) {
  const char32_t unit = text[at];
  if (unit < 0xD800 || unit > 0xDFFF) return {unit, 1};
  if (unit <= 0xDBFF && at + 1 < text.size() && text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF) {
    return {0x10000 + ((unit - 0xD800) << 10) + (text[at + 1] - 0xDC00), 2};
  }
  return {0xFFFD, 1};
}

std::size_t size_of(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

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
      char* to = out.data() + written;
      if (size == 1) {
        to[0] = static_cast<char>(c);
      } else if (size == 2) {
        to[0] = static_cast<char>(0xC0 | (c >> 6));
        to[1] = static_cast<char>(0x80 | (c & 0x3F));
      } else if (size == 3) {
        to[0] = static_cast<char>(0xE0 | (c >> 12));
        to[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        to[2] = static_cast<char>(0x80 | (c & 0x3F));
      } else {
        to[0] = static_cast<char>(0xF0 | (c >> 18));
        to[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        to[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        to[3] = static_cast<char>(0x80 | (c & 0x3F));
      }
      written += size;
      at += units;
    }
  }
  return {at, written};
}

}  // namespace quorin
