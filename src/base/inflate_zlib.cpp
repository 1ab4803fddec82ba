#include "base/inflate_zlib.h"

#include <array>

namespace quorin {
namespace {

constexpr const char* kTruncated = "compressed image data is truncated";
constexpr const char* kBadHeader = "compressed image data has an invalid zlib header";
constexpr const char* kBadBlock = "compressed image data has an invalid block";
constexpr const char* kBadCode = "compressed image data has an invalid Huffman code";
constexpr const char* kBadDistance = "compressed image data refers back past its start";
constexpr const char* kTooLong = "compressed image data expands past the expected size";
constexpr const char* kTooShort = "compressed image data expands to less than the expected size";
constexpr const char* kBadChecksum = "compressed image data fails its Adler-32 check";

constexpr int kMaxBits = 15;
constexpr int kMaxLiteralCodes = 288;
constexpr int kMaxDistanceCodes = 32;

// RFC 1951 section 3.2.5: base values and extra bits of length and distance codes.
constexpr std::array<std::uint16_t, 29> kLengthBase = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27,
    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase = {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtra = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// RFC 1951 section 3.2.7: the order in which code length code lengths arrive.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> data) : data_(data) {}

  // False when the input ends first; `out` then holds nothing useful.
  bool bits(int count, std::uint32_t& out) {
    while (held_ < count) {
      if (pos_ >= data_.size()) return false;
      buffer_ |= static_cast<std::uint32_t>(data_[pos_++]) << held_;
      held_ += 8;
    }
    out = count == 0 ? 0 : buffer_ & ((1u << count) - 1u);
    buffer_ = count == 32 ? 0 : buffer_ >> count;
    held_ -= count;
    return true;
  }

  void align_to_byte() {
    buffer_ = 0;
    held_ = 0;
  }

  // Only valid right after align_to_byte().
  std::size_t position() const { return pos_; }
  void skip(std::size_t count) { pos_ += count; }
  std::size_t remaining() const { return data_.size() - pos_; }
  std::span<const std::uint8_t> data() const { return data_; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  std::uint32_t buffer_ = 0;
  int held_ = 0;
};

// A canonical Huffman code, stored as the number of codes of each length and
// the symbols sorted by code (RFC 1951 section 3.2.2).
struct Huffman {
  std::array<std::uint16_t, kMaxBits + 1> count{};
  std::array<std::uint16_t, kMaxLiteralCodes> symbol{};
};

// Incomplete codes are accepted (a one-code distance tree is common); reading
// an unassigned code is caught in decode(). Over-subscribed codes are refused.
bool build(Huffman& h, std::span<const std::uint8_t> lengths) {
  h.count.fill(0);
  for (auto length : lengths) ++h.count[length];
  int left = 1;
  for (int len = 1; len <= kMaxBits; ++len) {
    left = (left << 1) - h.count[len];
    if (left < 0) return false;
  }
  std::array<std::uint16_t, kMaxBits + 2> offset{};
  for (int len = 1; len <= kMaxBits; ++len) offset[len + 1] = offset[len] + h.count[len];
  for (std::size_t sym = 0; sym < lengths.size(); ++sym) {
    if (lengths[sym] != 0) h.symbol[offset[lengths[sym]]++] = static_cast<std::uint16_t>(sym);
  }
  return true;
}

class Inflater {
 public:
  Inflater(std::span<const std::uint8_t> data, std::size_t expected)
      : in_(data), expected_(expected) {
    out_.reserve(expected);
  }

  Result<std::vector<std::uint8_t>> run() {
    if (auto header = zlib_header(); !header) return std::unexpected(header.error());
    std::uint32_t last = 0;
    do {
      std::uint32_t type = 0;
      if (!in_.bits(1, last) || !in_.bits(2, type)) return fail(kTruncated);
      Result<void> block;
      switch (type) {
        case 0: block = stored(); break;
        case 1: block = fixed(); break;
        case 2: block = dynamic(); break;
        default: return fail(kBadBlock);
      }
      if (!block) return std::unexpected(block.error());
    } while (last == 0);
    if (out_.size() != expected_) return fail(kTooShort);
    return adler_trailer();
  }

 private:
  Result<void> zlib_header() {
    std::uint32_t cmf = 0, flg = 0;
    if (!in_.bits(8, cmf) || !in_.bits(8, flg)) return fail(kTruncated);
    // RFC 1950 section 2.2: deflate with a window of at most 32 KiB, a valid
    // check value, and no preset dictionary (PNG never uses one).
    if ((cmf & 0x0f) != 8 || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0 || (flg & 0x20) != 0) {
      return fail(kBadHeader);
    }
    return {};
  }

  Result<std::vector<std::uint8_t>> adler_trailer() {
    in_.align_to_byte();
    if (in_.remaining() < 4) return fail(kTruncated);
    auto bytes = in_.data().subspan(in_.position(), 4);
    std::uint32_t stored = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                           (std::uint32_t{bytes[2]} << 8) | bytes[3];
    std::uint32_t a = 1, b = 0;
    for (auto byte : out_) {
      a = (a + byte) % 65521;
      b = (b + a) % 65521;
    }
    if (((b << 16) | a) != stored) return fail(kBadChecksum);
    return std::move(out_);
  }

  Result<void> stored() {
    in_.align_to_byte();
    if (in_.remaining() < 4) return fail(kTruncated);
    auto header = in_.data().subspan(in_.position(), 4);
    std::size_t len = header[0] | (header[1] << 8);
    std::size_t nlen = header[2] | (header[3] << 8);
    if (len != (~nlen & 0xffff)) return fail(kBadBlock);
    in_.skip(4);
    if (in_.remaining() < len) return fail(kTruncated);
    if (expected_ - out_.size() < len) return fail(kTooLong);
    auto body = in_.data().subspan(in_.position(), len);
    out_.insert(out_.end(), body.begin(), body.end());
    in_.skip(len);
    return {};
  }

  Result<void> fixed() {
    std::array<std::uint8_t, kMaxLiteralCodes> lengths{};
    for (int i = 0; i < 144; ++i) lengths[i] = 8;
    for (int i = 144; i < 256; ++i) lengths[i] = 9;
    for (int i = 256; i < 280; ++i) lengths[i] = 7;
    for (int i = 280; i < 288; ++i) lengths[i] = 8;
    std::array<std::uint8_t, 30> distance_lengths{};
    distance_lengths.fill(5);
    Huffman literal, distance;
    build(literal, lengths);
    build(distance, distance_lengths);
    return codes(literal, distance);
  }

  Result<void> dynamic() {
    std::uint32_t hlit = 0, hdist = 0, hclen = 0;
    if (!in_.bits(5, hlit) || !in_.bits(5, hdist) || !in_.bits(4, hclen)) return fail(kTruncated);
    std::size_t literal_count = hlit + 257, distance_count = hdist + 1;
    if (literal_count > 286 || distance_count > 30) return fail(kBadBlock);

    std::array<std::uint8_t, 19> code_lengths{};
    for (std::uint32_t i = 0; i < hclen + 4; ++i) {
      std::uint32_t len = 0;
      if (!in_.bits(3, len)) return fail(kTruncated);
      code_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(len);
    }
    Huffman length_code;
    if (!build(length_code, code_lengths)) return fail(kBadCode);

    std::array<std::uint8_t, kMaxLiteralCodes + kMaxDistanceCodes> lengths{};
    std::size_t total = literal_count + distance_count;
    std::size_t n = 0;
    while (n < total) {
      auto sym = decode(length_code);
      if (!sym) return std::unexpected(sym.error());
      if (*sym < 16) {
        lengths[n++] = static_cast<std::uint8_t>(*sym);
        continue;
      }
      std::uint8_t value = 0;
      std::uint32_t repeat = 0;
      if (*sym == 16) {
        if (n == 0) return fail(kBadBlock);
        value = lengths[n - 1];
        if (!in_.bits(2, repeat)) return fail(kTruncated);
        repeat += 3;
      } else if (*sym == 17) {
        if (!in_.bits(3, repeat)) return fail(kTruncated);
        repeat += 3;
      } else {
        if (!in_.bits(7, repeat)) return fail(kTruncated);
        repeat += 11;
      }
      if (n + repeat > total) return fail(kBadBlock);
      for (std::uint32_t i = 0; i < repeat; ++i) lengths[n++] = value;
    }
    // Without a code for end-of-block the block could never end.
    if (lengths[256] == 0) return fail(kBadCode);
    Huffman literal, distance;
    if (!build(literal, std::span(lengths).first(literal_count)) ||
        !build(distance, std::span(lengths).subspan(literal_count, distance_count))) {
      return fail(kBadCode);
    }
    return codes(literal, distance);
  }

  Result<int> decode(const Huffman& h) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      std::uint32_t bit = 0;
      if (!in_.bits(1, bit)) return fail(kTruncated);
      code |= static_cast<int>(bit);
      int count = h.count[len];
      if (code - first < count) return h.symbol[index + (code - first)];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return fail(kBadCode);
  }

  Result<void> codes(const Huffman& literal, const Huffman& distance) {
    for (;;) {
      auto sym = decode(literal);
      if (!sym) return std::unexpected(sym.error());
      if (*sym < 256) {
        if (out_.size() == expected_) return fail(kTooLong);
        out_.push_back(static_cast<std::uint8_t>(*sym));
        continue;
      }
      if (*sym == 256) return {};
      std::size_t index = static_cast<std::size_t>(*sym) - 257;
      if (index >= kLengthBase.size()) return fail(kBadCode);
      std::uint32_t extra = 0;
      if (!in_.bits(kLengthExtra[index], extra)) return fail(kTruncated);
      std::size_t length = kLengthBase[index] + extra;

      auto dsym = decode(distance);
      if (!dsym) return std::unexpected(dsym.error());
      if (static_cast<std::size_t>(*dsym) >= kDistanceBase.size()) return fail(kBadCode);
      if (!in_.bits(kDistanceExtra[*dsym], extra)) return fail(kTruncated);
      std::size_t back = kDistanceBase[*dsym] + extra;
      if (back > out_.size()) return fail(kBadDistance);
      if (expected_ - out_.size() < length) return fail(kTooLong);
      // Byte by byte: source and destination may overlap (a run).
      std::size_t from = out_.size() - back;
      for (std::size_t i = 0; i < length; ++i) out_.push_back(out_[from + i]);
    }
  }

  BitReader in_;
  std::size_t expected_;
  std::vector<std::uint8_t> out_;
};

}  // namespace

Result<std::vector<std::uint8_t>> zlib_decompress(std::span<const std::uint8_t> data,
                                                  std::size_t expected_size) {
  return Inflater(data, expected_size).run();
}

}  // namespace quorin
