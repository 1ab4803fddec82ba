#pragma once
// PNG images as icon files carry them (Windows Vista and later store large
// icon images this way). Private to the icon decoder.
#include <cstdint>
#include <span>

#include "base/error.h"
#include "base/ico.h"

namespace quorin::ico_detail {

struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bit_depth = 0;
  std::uint8_t colour_type = 0;
  std::uint8_t interlace = 0;
  // Bits of one pixel: sample depth times the colour type's channel count.
  int bits_per_pixel() const;
};

// True when the data starts with the PNG signature.
bool has_png_signature(std::span<const std::uint8_t> data);

// Reads and checks the signature and the IHDR chunk only.
Result<PngHeader> read_png_header(std::span<const std::uint8_t> data);

// Decodes a whole non-interlaced PNG image of any colour type and bit depth
// into 8-bit RGBA, top row first. Images wider or taller than `max_dimension`
// are refused before anything is decompressed.
Result<DecodedImage> decode_png(std::span<const std::uint8_t> data, std::uint32_t max_dimension);

}  // namespace quorin::ico_detail
