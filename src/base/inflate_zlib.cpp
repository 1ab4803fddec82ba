#include "base/inflate_zlib.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <string>

namespace quorin {
namespace {

constexpr const char* kTruncated = "compressed image data is truncated";
// Followed by zlib's own description ("invalid block type", "incorrect data
// check", ...).
constexpr const char* kInvalid = "compressed image data is invalid: ";
constexpr const char* kTooLong = "compressed image data expands past the expected size";
constexpr const char* kTooShort = "compressed image data expands to less than the expected size";
constexpr const char* kNoMemory = "out of memory while decompressing image data";

// zlib counts in uInt; larger spans are handed over in pieces.
constexpr std::size_t kMaxPiece = UINT_MAX;

class Inflater {
 public:
  Inflater() { ok_ = inflateInit(&stream_) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  bool initialised() const { return ok_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

}  // namespace

Result<std::vector<std::uint8_t>> zlib_decompress(std::span<const std::uint8_t> data,
                                                  std::size_t expected_size) {
  Inflater inflater;
  if (!inflater.initialised()) return fail(kNoMemory);
  z_stream& s = inflater.stream();

  std::vector<std::uint8_t> out(expected_size);
  std::size_t in_pos = 0, out_pos = 0;
  // Once `out` is full, one spare byte catches a stream that holds more.
  std::uint8_t spare = 0;
  for (;;) {
    const std::size_t in_piece = std::min(data.size() - in_pos, kMaxPiece);
    const bool full = out_pos == out.size();
    const std::size_t out_piece = full ? 1 : std::min(out.size() - out_pos, kMaxPiece);
    // zlib never writes through next_in; its interface lacks the const.
    s.next_in = const_cast<Bytef*>(data.data() + in_pos);
    s.avail_in = static_cast<uInt>(in_piece);
    s.next_out = full ? &spare : out.data() + out_pos;
    s.avail_out = static_cast<uInt>(out_piece);

    const int status = inflate(&s, Z_NO_FLUSH);
    const std::size_t consumed = in_piece - s.avail_in;
    const std::size_t produced = out_piece - s.avail_out;
    in_pos += consumed;
    if (full && produced > 0) return fail(kTooLong);
    if (!full) out_pos += produced;

    switch (status) {
      case Z_STREAM_END:
        if (out_pos != out.size()) return fail(kTooShort);
        return out;
      case Z_OK:
      case Z_BUF_ERROR:
        // Z_BUF_ERROR means no progress was possible, which with room left
        // for output means the input ran out before the stream ended.
        if (consumed == 0 && produced == 0) {
          if (in_pos == data.size()) return fail(kTruncated);
          return fail(std::string(kInvalid) + "no progress");
        }
        break;
      case Z_NEED_DICT:
        // PNG images never use a preset dictionary.
        return fail(std::string(kInvalid) + "needs a preset dictionary");
      case Z_MEM_ERROR:
        return fail(kNoMemory);
      default:
        return fail(std::string(kInvalid) + (s.msg ? s.msg : "unknown error"));
    }
  }
}

}  // namespace quorin
