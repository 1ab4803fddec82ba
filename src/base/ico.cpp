#include "base/ico.h"

#include <cstddef>
#include <optional>

#include "base/ico_png.h"

// The icon file layout: an ICONDIR header, one ICONDIRENTRY per image, then the
// images, each a BITMAPINFOHEADER-based DIB or a PNG stream.
// https://learn.microsoft.com/en-us/previous-versions/ms997538(v=msdn.10)
// https://learn.microsoft.com/en-us/windows/win32/api/wingdi/ns-wingdi-bitmapinfoheader

namespace quorin {
namespace {

constexpr const char* kNotIcon = "data is not an icon file";
constexpr const char* kNoImages = "icon file holds no images";
constexpr const char* kDirectoryTruncated = "icon file is truncated: its directory runs past the end of the data";
constexpr const char* kImageOutOfRange = "icon image lies outside the file";
constexpr const char* kImageTruncated = "icon image is truncated";
constexpr const char* kBadBitmapHeader = "icon bitmap has an invalid header";
constexpr const char* kSizeMismatch = "icon image size does not match its directory entry";
constexpr const char* kTooLarge = "icon image dimensions are too large";
constexpr const char* kUnsupportedBitmap = "icon bitmap format is not supported";
constexpr const char* kBadIndex = "icon bitmap uses a colour index outside its palette";

constexpr std::size_t kDirectorySize = 6;
constexpr std::size_t kEntrySize = 16;
constexpr std::size_t kBitmapHeaderSize = 40;
// A directory entry stores sizes in one byte, 0 meaning 256; only PNG images
// may be larger than that, and an icon larger than this is not a window icon.
constexpr std::uint32_t kMaxPngDimension = 1024;

std::uint16_t le16(std::span<const std::uint8_t> data, std::size_t at) {
  return static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8));
}
std::uint32_t le32(std::span<const std::uint8_t> data, std::size_t at) {
  return std::uint32_t{data[at]} | (std::uint32_t{data[at + 1]} << 8) | (std::uint32_t{data[at + 2]} << 16) |
         (std::uint32_t{data[at + 3]} << 24);
}

struct BitmapHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;  // of the picture, half the stored field
  std::uint16_t bits = 0;
  std::uint32_t palette_size = 0;
};

struct Entry {
  std::span<const std::uint8_t> bytes;
  bool png = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t depth = 0;  // for choosing the image only
  BitmapHeader bitmap;
};

Result<BitmapHeader> read_bitmap_header(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kBitmapHeaderSize) return fail(kImageTruncated);
  if (le32(bytes, 0) != kBitmapHeaderSize) return fail(kBadBitmapHeader);
  auto width = static_cast<std::int32_t>(le32(bytes, 4));
  auto stored_height = static_cast<std::int32_t>(le32(bytes, 8));
  std::uint16_t planes = le16(bytes, 12);
  BitmapHeader h;
  h.bits = le16(bytes, 14);
  std::uint32_t compression = le32(bytes, 16);
  std::uint32_t colours_used = le32(bytes, 32);
  // The stored height counts the colour rows and the AND mask rows together;
  // icons are bottom-up, so a negative height is not valid here.
  if (width <= 0 || stored_height <= 0 || stored_height % 2 != 0 || planes != 1) {
    return fail(kBadBitmapHeader);
  }
  h.width = static_cast<std::uint32_t>(width);
  h.height = static_cast<std::uint32_t>(stored_height) / 2;
  if (h.width > 256 || h.height > 256) return fail(kTooLarge);
  if (compression != 0) return fail(kUnsupportedBitmap);
  switch (h.bits) {
    case 1:
    case 4:
    case 8:
      if (colours_used > (1u << h.bits)) return fail(kBadBitmapHeader);
      h.palette_size = colours_used != 0 ? colours_used : 1u << h.bits;
      break;
    case 24:
    case 32:
      break;
    default:
      return fail(kUnsupportedBitmap);
  }
  return h;
}

// Directory sizes are one byte each, 0 standing for 256.
std::uint32_t directory_dimension(std::uint8_t stored) { return stored == 0 ? 256 : stored; }

Result<Entry> read_entry(std::span<const std::uint8_t> data, std::size_t index, std::size_t directory_end) {
  const std::size_t at = kDirectorySize + index * kEntrySize;
  const std::uint8_t dir_width = data[at], dir_height = data[at + 1];
  const std::uint16_t dir_bits = le16(data, at + 6);
  const std::uint32_t size = le32(data, at + 8);
  const std::uint32_t offset = le32(data, at + 12);
  if (offset < directory_end || offset > data.size() || size > data.size() - offset) {
    return fail(kImageOutOfRange);
  }
  Entry e;
  e.bytes = data.subspan(offset, size);
  const std::uint32_t want_width = directory_dimension(dir_width);
  const std::uint32_t want_height = directory_dimension(dir_height);
  std::uint32_t header_bits = 0;
  if (ico_detail::has_png_signature(e.bytes)) {
    auto png = ico_detail::read_png_header(e.bytes);
    if (!png) return std::unexpected(png.error());
    e.png = true;
    e.width = png->width;
    e.height = png->height;
    if (e.width > kMaxPngDimension || e.height > kMaxPngDimension) return fail(kTooLarge);
    header_bits = static_cast<std::uint32_t>(png->bits_per_pixel());
    // A stored 0 covers every PNG of 256 pixels or more.
    bool width_ok = e.width == want_width || (dir_width == 0 && e.width > 256);
    bool height_ok = e.height == want_height || (dir_height == 0 && e.height > 256);
    if (!width_ok || !height_ok) return fail(kSizeMismatch);
  } else {
    auto bitmap = read_bitmap_header(e.bytes);
    if (!bitmap) return std::unexpected(bitmap.error());
    e.bitmap = *bitmap;
    e.width = bitmap->width;
    e.height = bitmap->height;
    header_bits = bitmap->bits;
    if (e.width != want_width || e.height != want_height) return fail(kSizeMismatch);
  }
  e.depth = dir_bits != 0 ? dir_bits : header_bits;
  return e;
}

Result<DecodedImage> decode_bitmap(const Entry& e) {
  const BitmapHeader& h = e.bitmap;
  const std::size_t width = h.width, height = h.height;
  const std::size_t colour_stride = (width * h.bits + 31) / 32 * 4;
  const std::size_t mask_stride = (width + 31) / 32 * 4;
  const std::size_t palette_at = kBitmapHeaderSize;
  const std::size_t colour_at = palette_at + std::size_t{h.palette_size} * 4;
  const std::size_t mask_at = colour_at + colour_stride * height;
  if (mask_at + mask_stride * height > e.bytes.size()) return fail(kImageTruncated);
  const auto bytes = e.bytes;

  DecodedImage image{h.width, h.height, std::vector<std::uint8_t>(width * height * 4)};
  bool any_alpha = false;
  for (std::size_t row = 0; row < height; ++row) {
    const std::size_t src = colour_at + row * colour_stride;  // bottom-up
    std::uint8_t* out = image.rgba.data() + (height - 1 - row) * width * 4;
    for (std::size_t x = 0; x < width; ++x, out += 4) {
      if (h.bits >= 24) {
        const std::size_t p = src + x * (h.bits / 8);
        out[0] = bytes[p + 2];
        out[1] = bytes[p + 1];
        out[2] = bytes[p];
        out[3] = h.bits == 32 ? bytes[p + 3] : 255;
        any_alpha = any_alpha || out[3] != 0;
        continue;
      }
      const std::size_t bit = x * h.bits;
      const unsigned index = (bytes[src + bit / 8] >> (8 - h.bits - bit % 8)) & ((1u << h.bits) - 1u);
      if (index >= h.palette_size) return fail(kBadIndex);
      const std::size_t p = palette_at + std::size_t{index} * 4;
      out[0] = bytes[p + 2];
      out[1] = bytes[p + 1];
      out[2] = bytes[p];
      out[3] = 255;
    }
  }
  // A 32-bit image with alpha supersedes its mask, unless its alpha is zero
  // everywhere: then it is an old-style icon whose mask carries the shape.
  if (h.bits == 32 && any_alpha) return image;
  for (std::size_t row = 0; row < height; ++row) {
    const std::size_t src = mask_at + row * mask_stride;
    std::uint8_t* out = image.rgba.data() + (height - 1 - row) * width * 4;
    for (std::size_t x = 0; x < width; ++x, out += 4) {
      const bool transparent = (bytes[src + x / 8] >> (7 - x % 8)) & 1;
      out[3] = transparent ? 0 : 255;
    }
  }
  return image;
}

}  // namespace

Result<DecodedImage> decode_ico(std::span<const std::uint8_t> data) {
  if (data.size() < kDirectorySize || le16(data, 0) != 0 || le16(data, 2) != 1) return fail(kNotIcon);
  const std::size_t count = le16(data, 4);
  if (count == 0) return fail(kNoImages);
  const std::size_t directory_end = kDirectorySize + count * kEntrySize;
  if (directory_end > data.size()) return fail(kDirectoryTruncated);

  // Every entry is checked, not only the chosen one: a file that lies about
  // any of its images is not trusted for the others either.
  std::optional<Entry> best;
  for (std::size_t i = 0; i < count; ++i) {
    auto entry = read_entry(data, i, directory_end);
    if (!entry) return std::unexpected(entry.error());
    const std::uint64_t area = std::uint64_t{entry->width} * entry->height;
    // ">=" on area: of equal entries, the later one wins.
    if (!best || entry->depth > best->depth ||
        (entry->depth == best->depth && area >= std::uint64_t{best->width} * best->height)) {
      best = *entry;
    }
  }
  if (!best->png) return decode_bitmap(*best);
  auto image = ico_detail::decode_png(best->bytes, kMaxPngDimension);
  if (!image) return std::unexpected(image.error());
  return image;
}

}  // namespace quorin
