#pragma once
// zlib streams as PNG images carry them, decompressed by zlib itself into a
// buffer of exactly the size the caller expects, so hostile data can neither
// over-read its input nor make the output grow past that size.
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
