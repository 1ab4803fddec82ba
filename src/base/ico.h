#pragma once
// Decoding of Windows icon (.ico) files into one RGBA picture, for the window
// icon. The data is treated as untrusted: every offset and size is checked
// against the buffer before it is read, and a file that is truncated or
// contradicts itself is refused with an error rather than partly decoded.
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace quorin {

// An owned picture: rows top to bottom, each pixel red, green, blue, alpha.
// `rgba` holds exactly width * height * 4 bytes. The shell's IconImage view of
// it is icon_image() in config/embedded_icon.h.
struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Picks one image of the icon file and decodes it: the greatest bit depth,
// then the largest area, and on a tie the entry that comes last in the
// directory. An entry's bit depth is its directory field when that is not
// zero, otherwise the depth its own header gives (bitmap biBitCount, or PNG
// sample depth times channels).
//
// Bitmap images: uncompressed, 1, 4 and 8 bits with a palette, 24 and 32 bits;
// the AND mask gives the transparency except for 32-bit images that carry an
// alpha channel (a 32-bit image whose alpha is zero everywhere is an old-style
// icon and uses its mask too). PNG images: every colour type and bit depth,
// not interlaced; chunk CRCs and the zlib checksum are verified.
Result<DecodedImage> decode_ico(std::span<const std::uint8_t> data);

}  // namespace quorin
