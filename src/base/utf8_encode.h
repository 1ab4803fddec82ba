#pragma once
// UTF-8 from a script engine's UTF-16 text, as a browser encodes it: each
// unpaired surrogate becomes U+FFFD, so the bytes are always well-formed.
// Runs of ASCII, nearly all of a JSON text, are taken a block at a time.
#include <cstddef>
#include <cstdint>
#include <span>

namespace quorin {

// How many bytes the UTF-8 of `text` takes.
std::size_t utf8_size(std::span<const std::uint16_t> text);

struct Utf8Progress {
  std::size_t read = 0;     // code units taken from the text
  std::size_t written = 0;  // bytes written
};

// Writes as much of `text` as fits in `out`, never part of a character, so
// a text can be written out a buffer at a time.
Utf8Progress encode_utf8(std::span<const std::uint16_t> text, std::span<char> out);

// The same, as the content of a JSON string (between its quotation marks) as
// JSON.stringify writes it: quotation mark, reverse solidus and control
// characters escaped, and each unpaired surrogate as its \uXXXX escape
// (lower-case hex) instead of U+FFFD. Never part of an escape either.
Utf8Progress encode_json_string(std::span<const std::uint16_t> text, std::span<char> out);

}  // namespace quorin
