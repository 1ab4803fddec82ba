#include "base/ico_png.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/inflate_zlib.h"

namespace quorin::ico_detail {
namespace {

constexpr const char* kNotPng = "icon image is not a PNG image";
constexpr const char* kTruncated = "PNG image is truncated";
constexpr const char* kBadHeader = "PNG image has an invalid header";
constexpr const char* kBadChunk = "PNG image has an invalid chunk";
constexpr const char* kBadCrc = "PNG image fails a chunk CRC check";
constexpr const char* kUnknownCritical = "PNG image has an unknown critical chunk";
constexpr const char* kInterlaced = "interlaced PNG images are not supported";
constexpr const char* kTooLarge = "PNG image dimensions are too large";
constexpr const char* kNoPalette = "PNG image lacks the palette its colour type needs";
constexpr const char* kNoData = "PNG image has no image data";
constexpr const char* kBadFilter = "PNG image has an invalid row filter";
constexpr const char* kBadIndex = "PNG image uses a colour index outside its palette";

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// PNG colour types: https://www.w3.org/TR/png/#11IHDR
constexpr std::uint8_t kGray = 0;
constexpr std::uint8_t kRgb = 2;
constexpr std::uint8_t kPalette = 3;
constexpr std::uint8_t kGrayAlpha = 4;
constexpr std::uint8_t kRgba = 6;

std::uint32_t be32(std::span<const std::uint8_t> p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xffffffffu;
  for (auto b : bytes) c = table[(c ^ b) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

int channels(std::uint8_t colour_type) {
  switch (colour_type) {
    case kGray: return 1;
    case kRgb: return 3;
    case kPalette: return 1;
    case kGrayAlpha: return 2;
    case kRgba: return 4;
    default: return 0;
  }
}

// The allowed bit depths of each colour type: https://www.w3.org/TR/png/#11IHDR
bool valid_depth(std::uint8_t colour_type, std::uint8_t depth) {
  switch (colour_type) {
    case kGray: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case kPalette: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case kRgb:
    case kGrayAlpha:
    case kRgba: return depth == 8 || depth == 16;
    default: return false;
  }
}

struct Chunk {
  std::uint32_t type = 0;
  std::span<const std::uint8_t> body;
};

constexpr std::uint32_t chunk_type(const char (&name)[5]) {
  return (std::uint32_t(std::uint8_t(name[0])) << 24) | (std::uint32_t(std::uint8_t(name[1])) << 16) |
         (std::uint32_t(std::uint8_t(name[2])) << 8) | std::uint32_t(std::uint8_t(name[3]));
}

// Walks the chunks after the signature, checking each one's length and CRC.
class ChunkReader {
 public:
  explicit ChunkReader(std::span<const std::uint8_t> data) : data_(data), pos_(kSignature.size()) {}

  // An empty optional at the end of the data.
  Result<std::optional<Chunk>> next() {
    if (pos_ == data_.size()) return std::optional<Chunk>{};
    if (data_.size() - pos_ < 12) return fail(kTruncated);
    std::uint32_t length = be32(data_.subspan(pos_, 4));
    if (length > 0x7fffffffu) return fail(kBadChunk);
    if (data_.size() - pos_ - 12 < length) return fail(kTruncated);
    auto typed = data_.subspan(pos_ + 4, 4 + std::size_t{length});
    if (crc32(typed) != be32(data_.subspan(pos_ + 8 + length, 4))) return fail(kBadCrc);
    pos_ += 12 + std::size_t{length};
    return std::optional<Chunk>{Chunk{be32(typed), typed.subspan(4)}};
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_;
};

Result<PngHeader> parse_ihdr(const Chunk& chunk) {
  if (chunk.type != chunk_type("IHDR") || chunk.body.size() != 13) return fail(kBadHeader);
  const auto& b = chunk.body;
  PngHeader h;
  h.width = be32(b.subspan(0, 4));
  h.height = be32(b.subspan(4, 4));
  h.bit_depth = b[8];
  h.colour_type = b[9];
  h.interlace = b[12];
  if (h.width == 0 || h.height == 0 || h.width > 0x7fffffffu || h.height > 0x7fffffffu ||
      !valid_depth(h.colour_type, h.bit_depth) || b[10] != 0 || b[11] != 0 || h.interlace > 1) {
    return fail(kBadHeader);
  }
  return h;
}

std::uint8_t paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  if (pb <= pc) return static_cast<std::uint8_t>(b);
  return static_cast<std::uint8_t>(c);
}

// Undoes the per-row filters in place (https://www.w3.org/TR/png/#9Filters); `raw`
// holds height rows of one filter byte followed by `stride` bytes.
Result<void> unfilter(std::vector<std::uint8_t>& raw, std::size_t stride, std::size_t height,
                      std::size_t pixel_bytes) {
  const std::uint8_t* previous = nullptr;
  for (std::size_t y = 0; y < height; ++y) {
    std::uint8_t* row = raw.data() + y * (stride + 1);
    std::uint8_t filter = row[0];
    std::uint8_t* cur = row + 1;
    for (std::size_t x = 0; x < stride; ++x) {
      int a = x >= pixel_bytes ? cur[x - pixel_bytes] : 0;
      int b = previous ? previous[x] : 0;
      int c = previous && x >= pixel_bytes ? previous[x - pixel_bytes] : 0;
      switch (filter) {
        case 0: break;
        case 1: cur[x] = static_cast<std::uint8_t>(cur[x] + a); break;
        case 2: cur[x] = static_cast<std::uint8_t>(cur[x] + b); break;
        case 3: cur[x] = static_cast<std::uint8_t>(cur[x] + (a + b) / 2); break;
        case 4: cur[x] = static_cast<std::uint8_t>(cur[x] + paeth(a, b, c)); break;
        default: return fail(kBadFilter);
      }
    }
    previous = cur;
  }
  return {};
}

}  // namespace

int PngHeader::bits_per_pixel() const { return bit_depth * channels(colour_type); }

bool has_png_signature(std::span<const std::uint8_t> data) {
  return data.size() >= kSignature.size() && std::equal(kSignature.begin(), kSignature.end(), data.begin());
}

Result<PngHeader> read_png_header(std::span<const std::uint8_t> data) {
  if (!has_png_signature(data)) return fail(kNotPng);
  ChunkReader chunks(data);
  auto first = chunks.next();
  if (!first) return std::unexpected(first.error());
  if (!*first) return fail(kTruncated);
  return parse_ihdr(**first);
}

Result<DecodedImage> decode_png(std::span<const std::uint8_t> data, std::uint32_t max_dimension) {
  auto header = read_png_header(data);
  if (!header) return std::unexpected(header.error());
  const PngHeader h = *header;
  if (h.interlace != 0) return fail(kInterlaced);
  if (h.width > max_dimension || h.height > max_dimension) return fail(kTooLarge);

  std::vector<std::array<std::uint8_t, 4>> palette;
  std::optional<std::array<std::uint16_t, 3>> transparent;  // gray or RGB key colour
  std::vector<std::uint8_t> compressed;
  bool seen_data = false, data_ended = false, ended = false;

  ChunkReader chunks(data);
  (void)chunks.next();  // IHDR, already checked
  while (!ended) {
    auto next = chunks.next();
    if (!next) return std::unexpected(next.error());
    if (!*next) return fail(kTruncated);  // no IEND
    const Chunk& chunk = **next;
    if (chunk.type == chunk_type("IDAT")) {
      // IDAT chunks must be consecutive: https://www.w3.org/TR/png/#5ChunkOrdering
      if (data_ended) return fail(kBadChunk);
      if (h.colour_type == kPalette && palette.empty()) return fail(kNoPalette);
      seen_data = true;
      compressed.insert(compressed.end(), chunk.body.begin(), chunk.body.end());
      continue;
    }
    if (seen_data) data_ended = true;
    if (chunk.type == chunk_type("IEND")) {
      ended = true;
    } else if (chunk.type == chunk_type("PLTE")) {
      if (seen_data || !palette.empty() || chunk.body.empty() || chunk.body.size() % 3 != 0 ||
          chunk.body.size() / 3 > (std::size_t{1} << std::min<int>(h.bit_depth, 8))) {
        return fail(kBadChunk);
      }
      for (std::size_t i = 0; i < chunk.body.size(); i += 3) {
        palette.push_back({chunk.body[i], chunk.body[i + 1], chunk.body[i + 2], 255});
      }
    } else if (chunk.type == chunk_type("tRNS")) {
      if (seen_data) return fail(kBadChunk);
      if (h.colour_type == kPalette) {
        if (palette.empty() || chunk.body.size() > palette.size()) return fail(kBadChunk);
        for (std::size_t i = 0; i < chunk.body.size(); ++i) palette[i][3] = chunk.body[i];
      } else if (h.colour_type == kGray && chunk.body.size() == 2) {
        std::uint16_t v = static_cast<std::uint16_t>((chunk.body[0] << 8) | chunk.body[1]);
        transparent = std::array<std::uint16_t, 3>{v, v, v};
      } else if (h.colour_type == kRgb && chunk.body.size() == 6) {
        transparent = std::array<std::uint16_t, 3>{};
        for (int i = 0; i < 3; ++i) {
          (*transparent)[i] = static_cast<std::uint16_t>((chunk.body[2 * i] << 8) | chunk.body[2 * i + 1]);
        }
      } else {
        return fail(kBadChunk);
      }
    } else if ((chunk.type & 0x20000000u) == 0) {
      // Bit 5 of the first type byte clear: a critical chunk we do not know.
      return fail(kUnknownCritical);
    }
  }
  if (!seen_data) return fail(kNoData);

  const int bpp = h.bits_per_pixel();
  const std::size_t stride = (std::size_t{h.width} * bpp + 7) / 8;
  const std::size_t pixel_bytes = std::max<std::size_t>(1, bpp / 8);
  auto raw = zlib_decompress(compressed, (stride + 1) * h.height);
  if (!raw) return std::unexpected(raw.error());
  if (auto ok = unfilter(*raw, stride, h.height, pixel_bytes); !ok) return std::unexpected(ok.error());

  DecodedImage image{h.width, h.height, std::vector<std::uint8_t>(std::size_t{h.width} * h.height * 4)};
  const int depth = h.bit_depth;
  const int n = channels(h.colour_type);
  // Scales a sample of `depth` bits to 8 bits (1 -> 255, 2 -> 85, 4 -> 17).
  const unsigned scale = depth < 8 ? 255u / ((1u << depth) - 1u) : 1u;
  for (std::size_t y = 0; y < h.height; ++y) {
    const std::uint8_t* row = raw->data() + y * (stride + 1) + 1;
    // Sample `i` of the row, at full precision.
    auto sample = [&](std::size_t i) -> unsigned {
      if (depth == 16) return (unsigned{row[2 * i]} << 8) | row[2 * i + 1];
      if (depth == 8) return row[i];
      std::size_t bit = i * depth;
      return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1u);
    };
    auto to8 = [&](unsigned v) -> std::uint8_t {
      return static_cast<std::uint8_t>(depth == 16 ? v >> 8 : v * scale);
    };
    for (std::size_t x = 0; x < h.width; ++x) {
      std::uint8_t* out = image.rgba.data() + (y * h.width + x) * 4;
      std::size_t s = x * n;
      switch (h.colour_type) {
        case kGray: {
          unsigned v = sample(s);
          out[0] = out[1] = out[2] = to8(v);
          out[3] = transparent && (*transparent)[0] == v ? 0 : 255;
          break;
        }
        case kRgb: {
          unsigned r = sample(s), g = sample(s + 1), b = sample(s + 2);
          out[0] = to8(r);
          out[1] = to8(g);
          out[2] = to8(b);
          bool key = transparent && (*transparent)[0] == r && (*transparent)[1] == g && (*transparent)[2] == b;
          out[3] = key ? 0 : 255;
          break;
        }
        case kPalette: {
          unsigned index = sample(s);
          if (index >= palette.size()) return fail(kBadIndex);
          std::copy(palette[index].begin(), palette[index].end(), out);
          break;
        }
        case kGrayAlpha:
          out[0] = out[1] = out[2] = to8(sample(s));
          out[3] = to8(sample(s + 1));
          break;
        default:  // kRgba
          for (int c = 0; c < 4; ++c) out[c] = to8(sample(s + c));
          break;
      }
    }
  }
  return image;
}

}  // namespace quorin::ico_detail
