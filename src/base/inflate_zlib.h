#pragma once
// A small zlib/DEFLATE decoder for the PNG images inside icon files. It only
// ever writes into a buffer of the size the caller expects, and it reads its
// input through bounds-checked accessors, so hostile data cannot make it
// over-read or grow without limit.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace quorin {

// Decompresses a zlib stream (RFC 1950) holding DEFLATE data (RFC 1951) that
// must expand to exactly `expected_size` bytes; the Adler-32 trailer is
// checked. Bytes after the trailer are ignored.
Result<std::vector<std::uint8_t>> zlib_decompress(std::span<const std::uint8_t> data,
                                                  std::size_t expected_size);

}  // namespace quorin
