#include "base/ico.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "config/embedded_icon.h"

namespace quorin {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kIconFileSize = 370070;

const Bytes& icon_file() {
  static const Bytes bytes = [] {
    std::ifstream in(QUORIN_SOURCE_DIR "/icons/icon.ico", std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }();
  return bytes;
}

// Decodes from a heap block of exactly the data's size, so AddressSanitizer
// reports any read past the end.
Result<DecodedImage> decode_exact(const Bytes& data) {
  auto block = std::make_unique<std::uint8_t[]>(data.size());
  std::copy(data.begin(), data.end(), block.get());
  return decode_ico(std::span<const std::uint8_t>(block.get(), data.size()));
}

void put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = v & 0xff;
  b[at + 1] = (v >> 8) & 0xff;
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xff;
}
void append_be32(Bytes& b, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back((v >> (8 * i)) & 0xff);
}
void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::uint32_t crc32(const Bytes& bytes) {
  std::uint32_t c = 0xffffffffu;
  for (auto byte : bytes) {
    c ^= byte;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

std::uint32_t adler32(const Bytes& bytes) {
  std::uint32_t a = 1, b = 0;
  for (auto byte : bytes) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// The image data wrapped in a zlib stream of one stored (uncompressed) block.
Bytes zlib_stored(const Bytes& raw) {
  Bytes z = {0x78, 0x01, 0x01};
  auto len = static_cast<std::uint32_t>(raw.size());
  z.push_back(len & 0xff);
  z.push_back(len >> 8);
  z.push_back(~len & 0xff);
  z.push_back((~len >> 8) & 0xff);
  append(z, raw);
  append_be32(z, adler32(raw));
  return z;
}

void append_chunk(Bytes& png, const char* type, const Bytes& body) {
  append_be32(png, static_cast<std::uint32_t>(body.size()));
  Bytes typed(type, type + 4);
  append(typed, body);
  append(png, typed);
  append_be32(png, crc32(typed));
}

struct PngParts {
  std::uint32_t width = 1, height = 1;
  std::uint8_t depth = 8, colour_type = 6, interlace = 0;
  Bytes zlib{};  // IDAT contents
  Bytes palette{}, transparency{};  // PLTE and tRNS, when not empty
};

Bytes png(const PngParts& s) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  append_be32(ihdr, s.width);
  append_be32(ihdr, s.height);
  append(ihdr, {s.depth, s.colour_type, 0, 0, s.interlace});
  append_chunk(out, "IHDR", ihdr);
  if (!s.palette.empty()) append_chunk(out, "PLTE", s.palette);
  if (!s.transparency.empty()) append_chunk(out, "tRNS", s.transparency);
  append_chunk(out, "IDAT", s.zlib);
  append_chunk(out, "IEND", {});
  return out;
}

// An uncompressed bitmap image as icon files store it: one colour for every
// pixel but the top-left one, which gets `corner`; in the AND mask only the
// top-left pixel is set.
Bytes bitmap(std::uint32_t w, std::uint32_t h, std::uint16_t bits, std::array<std::uint8_t, 4> rgba,
             std::array<std::uint8_t, 4> corner) {
  const std::size_t stride = (w * bits + 31) / 32 * 4, mask_stride = (w + 31) / 32 * 4;
  Bytes b(40 + stride * h + mask_stride * h);
  put32(b, 0, 40);
  put32(b, 4, w);
  put32(b, 8, 2 * h);
  put16(b, 12, 1);
  put16(b, 14, bits);
  for (std::uint32_t row = 0; row < h; ++row) {  // bottom-up
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto& c = (row == h - 1 && x == 0) ? corner : rgba;
      std::size_t p = 40 + row * stride + x * (bits / 8);
      b[p] = c[2];
      b[p + 1] = c[1];
      b[p + 2] = c[0];
      if (bits == 32) b[p + 3] = c[3];
    }
  }
  b[40 + stride * h + (h - 1) * mask_stride] = 0x80;
  return b;
}

struct Entry {
  std::uint8_t width, height;
  std::uint16_t bits;
  Bytes data;
};

Bytes ico(const std::vector<Entry>& entries) {
  Bytes out(6 + 16 * entries.size());
  put16(out, 2, 1);
  put16(out, 4, static_cast<std::uint32_t>(entries.size()));
  std::size_t offset = out.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::size_t at = 6 + 16 * i;
    out[at] = entries[i].width;
    out[at + 1] = entries[i].height;
    put16(out, at + 4, 1);
    put16(out, at + 6, entries[i].bits);
    put32(out, at + 8, static_cast<std::uint32_t>(entries[i].data.size()));
    put32(out, at + 12, static_cast<std::uint32_t>(offset));
    offset += entries[i].data.size();
  }
  for (const auto& e : entries) append(out, e.data);
  return out;
}

// The real icon file with one change made to it.
Bytes icon_with(const std::function<void(Bytes&)>& change) {
  Bytes b = icon_file();
  change(b);
  return b;
}
constexpr std::size_t entry(std::size_t i) { return 6 + 16 * i; }

// The real icon's 16 px image, filtered with each PNG row filter in turn and
// compressed by zlib at level 9 (dynamic Huffman codes).
constexpr std::string_view kIcon16DynamicZlib =
    "78da5d526b48145114fe666677958afe547f84a2d01e0a118946228625969610561018119691656e2b3eaa954d49b44c"
    "73332a28052b7a522045b28104bda91f4590543fac28d49ed2eeccceeceeccce9cee8cbbba35f0f1dd7bcef9ce9cfbdd"
    "8ba66ac576c4a9783d2e456aac55e870bd42070f2954ef56a8d6a3504db34c078eca54dd2a53d53199f69e90694fa72c"
    "557865efceeea08df3ec57bc24c065f080213030d64d160889318b13d73c997c8a8f02151a011ae220442d24c4b8a99c"
    "c6518c01954385b032bbb14d67dda22c6081fd213d5d40596912b69638509c674746aa00bf6260c44f56deacd34ce6c9"
    "6153898d62b0b159d060936cde60c79a5c3b12bfd4141ece4dc9f0bdd670f15104acdc826e262b2b65da5d25d32e6790"
    "ba2e8429c23a86c2447d7723b4a32548db5b83d4e30b9312212bd7743b44ebbb242aea96a8f08c445c796590e206d5ef"
    "4b46da7c01d7eeabf0bd54278d334d2dceb6a37c7512de7fd3d1d0af4cc679d31c3586b92982759cc1579a69d03ff00d"
    "69566ec16cc1da476271213dcbddac9b86b06b2bc9778063ebfe672a223461a8653063cece614b96035176f02b6f54d3"
    "40983a9bce847aec7e3f8eea58344f40de723b06986146aca8ab6c3ae6cce4ac093efcd22d71fc0828754ab4b146a292"
    "3a89dc3d0afd0e10fdf84374f24e988a8e4bb4b643a22f3f0d2b6ea26140a1cc73015a763e404b7b03c499623dc1ac6d"
    "05495897f9ef35267e23a281da8732c6b589c9f944b1f97c2f3d09a3fd5e08efc6748499c32686beebe8781ac257bf81"
    "94193c1a73a621ae13d2f2dc756ce3b0de7eacd1a864e0c1b0865b6f55dc1c5231f859c5a7a081c7631a16cfb26158d2"
    "f1623cca6a29c84c442f13bba6a6f89f5963dbc47a3c4a703d97633902f1e845a147b415348bdefc16515ad526526ebb"
    "48399d22adf08a94753a409967a70ccbe80bd092cb015a78d52fa55df77b536ff86d7f013284c285";

// The alpha channel of the real icon's 64 px image as an 8-bit gray PNG,
// compressed by zlib at level 9: dynamic Huffman codes whose code lengths use
// the repeat codes 16, 17 and 18.
constexpr std::string_view kAlpha64DynamicZlib =
    "78daed97bdaa82601cc6fdc414028d30d09a24a24f221abb0469acb1c1ada9962e411a4e10b4b476a4a5a5b12be8021a"
    "1a835a5a5a0a6a13de33a4a49df2f8fea743f8db9f1fbee28bcf43101f06a9b6cdd9770033b3ad926fe39cb14621581b"
    "dccb38a5ef5048763af53b1f1b230cc6b1e73cbf44582c797f9e9d234ce6aceffc3d844dcffb1eb433bee0ac790e3045"
    "00a68f43285788e0aab879a68b40741947202c608285e008a42d4cb0959c1b24df60829b7cbf5794828028f74f814e43"
    "05693a124482481009224124f84cc109963f39024ad9c0041be7ef4cca164c6039fd80100d98c010dd8e543842f2c782"
    "db91187504118c54b7a51162f5809f3f54c54753cd746cdcbcddc978ea763c37c4150c73716f5b4f962758cf604fca49"
    "df6a615395c1257cfe32a8a4d8a7c52117f555c887b0577a51669f370f2369f596b5ff3bbeb75a754d625e6c465eced6"
    "1acdbef91580d96f366a59997fbd1d293ea16af9523980525e53133cf57eb9d29c100f44e068f29fcded1f0b4ca45e";

// A 2 x 2 RGB image (rows 10,20,30 twice and 40,50,60 twice) in fixed Huffman codes.
constexpr std::string_view kRgbFixedZlib = "78da63e012910322060d231b20020008c401a5";

Bytes icon16_png_ico() {
  return ico({{16, 16, 32, png({.width = 16, .height = 16, .zlib = from_hex(kIcon16DynamicZlib)})}});
}

// Two rows of two RGBA pixels: Sub-filtered (1,2,3,4),(+1 each), then
// Paeth-filtered (+10 each),(+0 each).
const Bytes kFilteredRgba = {1, 1, 2, 3, 4, 1, 1, 1, 1, 4, 10, 10, 10, 10, 0, 0, 0, 0};

Bytes with_block_type_3(Bytes z) {
  z[2] = 0x07;  // BFINAL = 1, BTYPE = 11 (reserved)
  return z;
}

struct Case {
  const char* name;
  std::function<Bytes()> file;
  const char* error;  // nullptr: decodes
  std::uint32_t width = 0, height = 0;
  std::function<Bytes()> rgba = nullptr;
};

const Case kCases[] = {
    {"the application icon decodes to its 256 px image", [] { return icon_file(); }, nullptr, 256, 256,
     [] {
       auto icon = default_window_icon();
       return Bytes(icon.rgba.begin(), icon.rgba.end());
     }},
    {"a dynamic-Huffman PNG equals the same picture as a bitmap", icon16_png_ico, nullptr, 16, 16,
     [] {
       Bytes only16 = ico({{16, 16, 32, Bytes(icon_file().begin() + 368942, icon_file().end())}});
       return decode_ico(only16).value().rgba;
     }},
    {"a dynamic-Huffman gray PNG with run-length code lengths",
     [] { return ico({{64, 64, 8, png({.width = 64, .height = 64, .colour_type = 0, .zlib = from_hex(kAlpha64DynamicZlib)})}}); },
     nullptr, 64, 64,
     [] {
       Bytes only64 = ico({{64, 64, 32, Bytes(icon_file().begin() + 338102, icon_file().begin() + 355038)}});
       Bytes gray = decode_ico(only64).value().rgba;
       for (std::size_t i = 0; i < gray.size(); i += 4) gray[i] = gray[i + 1] = gray[i + 2] = std::exchange(gray[i + 3], 255);
       return gray;
     }},
    {"a fixed-Huffman RGB PNG",
     [] { return ico({{2, 2, 24, png({.width = 2, .height = 2, .colour_type = 2, .zlib = from_hex(kRgbFixedZlib)})}}); },
     nullptr, 2, 2, [] { return Bytes{10, 20, 30, 255, 10, 20, 30, 255, 40, 50, 60, 255, 40, 50, 60, 255}; }},
    {"a 2-bit palette PNG with transparency",
     [] {
       return ico({{3, 1, 2, png({.width = 3, .depth = 2, .colour_type = 3, .zlib = zlib_stored({0, 0x18}),
                                  .palette = {9, 8, 7, 1, 2, 3, 4, 5, 6}, .transparency = {0}})}});
     },
     nullptr, 3, 1, [] { return Bytes{9, 8, 7, 0, 1, 2, 3, 255, 4, 5, 6, 255}; }},
    {"a PNG entry with directory depth 0 takes 32 from its header and beats a larger 24-bit bitmap",
     [] {
       return ico({{4, 4, 24, bitmap(4, 4, 24, {1, 1, 1, 0}, {1, 1, 1, 0})},
                   {2, 2, 0, png({.width = 2, .height = 2, .zlib = zlib_stored(kFilteredRgba)})}});
     },
     nullptr, 2, 2, [] { return Bytes{1, 2, 3, 4, 2, 3, 4, 5, 11, 12, 13, 14, 11, 12, 13, 14}; }},
    {"a 24-bit bitmap takes its transparency from the AND mask",
     [] { return ico({{2, 2, 24, bitmap(2, 2, 24, {10, 20, 30, 0}, {40, 50, 60, 0})}}); }, nullptr, 2, 2,
     [] { return Bytes{40, 50, 60, 0, 10, 20, 30, 255, 10, 20, 30, 255, 10, 20, 30, 255}; }},
    {"on equal depth and area the last entry wins",
     [] {
       return ico({{2, 2, 32, bitmap(2, 2, 32, {255, 0, 0, 255}, {255, 0, 0, 255})},
                   {2, 2, 32, bitmap(2, 2, 32, {0, 0, 255, 128}, {0, 0, 255, 128})},
                   {1, 1, 32, bitmap(1, 1, 32, {0, 255, 0, 255}, {0, 255, 0, 255})}});
     },
     nullptr, 2, 2, [] { return Bytes{0, 0, 255, 128, 0, 0, 255, 128, 0, 0, 255, 128, 0, 0, 255, 128}; }},

    {"no data", [] { return Bytes{}; }, "data is not an icon file"},
    {"a cursor file", [] { return icon_with([](Bytes& b) { put16(b, 2, 2); }); }, "data is not an icon file"},
    {"zero images", [] { return Bytes{0, 0, 1, 0, 0, 0}; }, "icon file holds no images"},
    {"truncated directory", [] { return Bytes(icon_file().begin(), icon_file().begin() + 60); },
     "icon file is truncated: its directory runs past the end of the data"},
    {"truncated last image", [] { return Bytes(icon_file().begin(), icon_file().end() - 1); },
     "icon image lies outside the file"},
    {"offset past the end", [] { return icon_with([](Bytes& b) { put32(b, entry(2) + 12, kIconFileSize); }); },
     "icon image lies outside the file"},
    {"offset inside the directory", [] { return icon_with([](Bytes& b) { put32(b, entry(0) + 12, 90); }); },
     "icon image lies outside the file"},
    {"size field larger than the data", [] { return icon_with([](Bytes& b) { put32(b, entry(5) + 8, 1129); }); },
     "icon image lies outside the file"},
    {"size field smaller than the bitmap", [] { return icon_with([](Bytes& b) { put32(b, entry(0) + 8, 270000); }); },
     "icon image is truncated"},
    {"directory width disagrees with the bitmap", [] { return icon_with([](Bytes& b) { b[entry(1)] = 64; }); },
     "icon image size does not match its directory entry"},
    {"bitmap header of the wrong size", [] { return icon_with([](Bytes& b) { put32(b, 102, 12); }); },
     "icon bitmap has an invalid header"},
    {"absurd PNG dimensions",
     [] { return ico({{0, 0, 32, png({.width = 50000, .height = 50000, .zlib = zlib_stored({})})}}); },
     "icon image dimensions are too large"},
    {"interlaced PNG",
     [] { return ico({{2, 2, 32, png({.width = 2, .height = 2, .interlace = 1, .zlib = zlib_stored(kFilteredRgba)})}}); },
     "interlaced PNG images are not supported"},
    {"PNG with a corrupted zlib stream",
     [] { return ico({{2, 2, 32, png({.width = 2, .height = 2, .zlib = with_block_type_3(zlib_stored(kFilteredRgba))})}}); },
     "compressed image data is invalid: invalid block type"},
    {"PNG with a wrong Adler-32",
     [] {
       Bytes z = zlib_stored(kFilteredRgba);
       z.back() ^= 1;
       return ico({{2, 2, 32, png({.width = 2, .height = 2, .zlib = z})}});
     },
     "compressed image data is invalid: incorrect data check"},
    {"PNG data one byte short",
     [] {
       Bytes raw(kFilteredRgba.begin(), kFilteredRgba.end() - 1);
       return ico({{2, 2, 32, png({.width = 2, .height = 2, .zlib = zlib_stored(raw)})}});
     },
     "compressed image data expands to less than the expected size"},
    {"PNG data one byte long",
     [] {
       Bytes raw = kFilteredRgba;
       raw.push_back(0);
       return ico({{2, 2, 32, png({.width = 2, .height = 2, .zlib = zlib_stored(raw)})}});
     },
     "compressed image data expands past the expected size"},
    {"PNG chunk with a wrong CRC",
     [] {
       Bytes b = icon16_png_ico();
       b[b.size() - 20] ^= 0x40;  // inside the IDAT data
       return b;
     },
     "PNG image fails a chunk CRC check"},
};

TEST(DecodeIco, DecodesOrRefusesEachFile) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto image = decode_exact(c.file());
    if (c.error) {
      ASSERT_FALSE(image.has_value());
      EXPECT_EQ(image.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(image.has_value()) << image.error().message;
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(image->rgba, c.rgba());
  }
}

// No cut of a valid image decodes or reads past the cut: the directory is
// kept consistent with the cut image, and the PNG is rebuilt around a cut
// zlib stream so that the chunk checks pass and the inflater sees the cut.
TEST(DecodeIco, RefusesEveryTruncation) {
  const Bytes dynamic = from_hex(kIcon16DynamicZlib);
  const Entry images[] = {{16, 16, 32, png({.width = 16, .height = 16, .zlib = dynamic})},
                          {2, 2, 24, bitmap(2, 2, 24, {1, 2, 3, 0}, {4, 5, 6, 0})}};
  for (const auto& image : images) {
    for (std::size_t size = 0; size < image.data.size(); ++size) {
      Bytes cut(image.data.begin(), image.data.begin() + size);
      auto result = decode_exact(ico({{image.width, image.height, image.bits, cut}}));
      EXPECT_FALSE(result.has_value()) << "image cut at " << size;
    }
  }
  const PngParts streams[] = {{.width = 16, .height = 16, .zlib = dynamic},
                             {.width = 64, .height = 64, .colour_type = 0, .zlib = from_hex(kAlpha64DynamicZlib)},
                             {.width = 2, .height = 2, .colour_type = 2, .zlib = from_hex(kRgbFixedZlib)},
                             {.width = 2, .height = 2, .zlib = zlib_stored(kFilteredRgba)}};
  for (const auto& stream : streams) {
    for (std::size_t size = 0; size < stream.zlib.size(); ++size) {
      PngParts cut = stream;
      cut.zlib.resize(size);
      auto dim = static_cast<std::uint8_t>(stream.width);
      auto result = decode_exact(ico({{dim, dim, 32, png(cut)}}));
      EXPECT_FALSE(result.has_value()) << "stream cut at " << size;
    }
  }
}

TEST(ApplicationIcon, HasTheSixImagesOfTheFixedLayout) {
  struct Row {
    std::uint32_t size, bytes, offset;
  };
  const Row rows[] = {{256, 270376, 102},  {128, 67624, 270478}, {64, 16936, 338102},
                      {48, 9640, 355038},  {32, 4264, 364678},   {16, 1128, 368942}};
  const Bytes& f = icon_file();
  ASSERT_EQ(f.size(), kIconFileSize);
  auto u16 = [&](std::size_t at) { return std::uint32_t{f[at]} | (std::uint32_t{f[at + 1]} << 8); };
  auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
  EXPECT_EQ(u16(0), 0u);
  EXPECT_EQ(u16(2), 1u);
  ASSERT_EQ(u16(4), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.size);
    const std::size_t e = entry(i);
    EXPECT_EQ(f[e], r.size & 0xff);
    EXPECT_EQ(f[e + 1], r.size & 0xff);
    EXPECT_EQ(u16(e + 6), 32u);
    EXPECT_EQ(u32(e + 8), r.bytes);
    EXPECT_EQ(u32(e + 12), r.offset);
    // BITMAPINFOHEADER: size, width, doubled height, planes, depth, no compression.
    EXPECT_EQ(u32(r.offset), 40u);
    EXPECT_EQ(u32(r.offset + 4), r.size);
    EXPECT_EQ(u32(r.offset + 8), 2 * r.size);
    EXPECT_EQ(u16(r.offset + 12), 1u);
    EXPECT_EQ(u16(r.offset + 14), 32u);
    EXPECT_EQ(u32(r.offset + 16), 0u);
  }
}

TEST(ApplicationIcon, EmbeddedDataMatchesTheFile) {
  auto embedded = embedded_icon_file();
  EXPECT_TRUE(std::ranges::equal(embedded, icon_file()));

  auto icon = default_window_icon();
  ASSERT_EQ(icon.width, 256u);
  ASSERT_EQ(icon.height, 256u);
  ASSERT_EQ(icon.rgba.size(), 262144u);
  // Top-down RGBA from the file's bottom-up BGRA rows of the first image.
  const std::pair<std::size_t, std::size_t> points[] = {{0, 0}, {255, 0}, {0, 255}, {128, 128}, {70, 200}, {181, 181}};
  for (auto [x, y] : points) {
    SCOPED_TRACE(testing::Message() << x << "," << y);
    const std::uint8_t* raw = icon_file().data() + 102 + 40 + ((255 - y) * 256 + x) * 4;
    const std::uint8_t* px = icon.rgba.data() + (y * 256 + x) * 4;
    EXPECT_EQ(px[0], raw[2]);
    EXPECT_EQ(px[1], raw[1]);
    EXPECT_EQ(px[2], raw[0]);
    EXPECT_EQ(px[3], raw[3]);
  }
  // The corner is transparent, the middle of the badge opaque: the points
  // above are not all alike.
  EXPECT_EQ(icon.rgba[3], 0);
  EXPECT_EQ(icon.rgba[(128 * 256 + 40) * 4 + 3], 255);

  auto decoded = decode_ico(embedded).value();
  auto view = icon_image(decoded);
  EXPECT_EQ(view.width, 256u);
  EXPECT_TRUE(std::ranges::equal(view.rgba, icon.rgba));
}

}  // namespace
}  // namespace quorin
