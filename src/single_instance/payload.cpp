#include "single_instance/payload.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <system_error>

namespace quorin::single_instance {
namespace {

constexpr char kSeparator = '|';
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

void append_code_point(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// https://encoding.spec.whatwg.org/#utf-8-decoder, one step per byte. Returns
// whether any replacement was made.
bool decode_into(std::string_view bytes, std::string& out) {
  bool replaced = false;
  std::uint32_t code_point = 0;
  int bytes_needed = 0, bytes_seen = 0;
  std::uint8_t lower = 0x80, upper = 0xBF;
  auto replace = [&] {
    out.append(kReplacement);
    replaced = true;
  };
  for (std::size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<std::uint8_t>(bytes[i]);
    if (bytes_needed == 0) {
      ++i;
      if (byte <= 0x7F) {
        out.push_back(static_cast<char>(byte));
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        bytes_needed = 1;
        code_point = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
        bytes_needed = 2;
        code_point = byte & 0xF;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        bytes_needed = 3;
        code_point = byte & 0x7;
      } else {
        replace();
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      // The byte is not consumed: it starts the next sequence ("restore byte").
      code_point = 0;
      bytes_needed = bytes_seen = 0;
      lower = 0x80;
      upper = 0xBF;
      replace();
      continue;
    }
    ++i;
    lower = 0x80;
    upper = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3F);
    if (++bytes_seen == bytes_needed) {
      append_code_point(out, code_point);
      code_point = 0;
      bytes_needed = bytes_seen = 0;
    }
  }
  if (bytes_needed != 0) replace();
  return replaced;
}

// The old form: every "|" separates, so the pieces are only a guess at what
// the sender had.
Activation decode_old_form(std::string_view text_bytes) {
  const std::string text = decode_utf8_lossy(text_bytes);
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(kSeparator, start)) != std::string::npos; start = end + 1) {
    pieces.push_back(text.substr(start, end - start));
  }
  pieces.push_back(text.substr(start));
  Activation activation;
  activation.cwd = std::move(pieces.front());
  activation.args.assign(std::make_move_iterator(pieces.begin() + 1), std::make_move_iterator(pieces.end()));
  return activation;
}

// The fields of `text` by the lengths in `after` (the bytes after the text's
// NUL), or nothing unless those lengths cut `text` exactly at separators.
std::optional<Activation> decode_fields(std::string_view text, std::string_view after) {
  if (!after.starts_with(kFieldLengthsMark)) return std::nullopt;
  after.remove_prefix(kFieldLengthsMark.size());
  after = after.substr(0, after.find('\0'));
  Activation activation;
  activation.exact = true;
  std::size_t at = 0;  // where the next field starts in `text`
  for (std::size_t field = 0; field == 0 || !after.empty(); ++field) {
    if (field != 0) {
      if (after.front() != ',') return std::nullopt;
      after.remove_prefix(1);
    }
    std::size_t length = 0;
    const auto [end, error] = std::from_chars(after.data(), after.data() + after.size(), length);
    if (error != std::errc() || end == after.data()) return std::nullopt;
    after.remove_prefix(static_cast<std::size_t>(end - after.data()));
    // A separator stands after the directory, and between the arguments.
    if (field >= 2) {
      if (at >= text.size() || text[at] != kSeparator) return std::nullopt;
      ++at;
    }
    if (length > text.size() - at) return std::nullopt;
    std::string value = decode_utf8_lossy(text.substr(at, length));
    at += length;
    if (field == 0) {
      if (at >= text.size() || text[at] != kSeparator) return std::nullopt;
      ++at;
      activation.cwd = std::move(value);
    } else {
      activation.args.push_back(std::move(value));
    }
  }
  if (at != text.size()) return std::nullopt;
  return activation;
}

}  // namespace

InstanceNames instance_names(std::string_view identifier) {
  const std::string base(identifier);
  return {base + std::string(kLockSuffix), base + std::string(kChannelSuffix),
          base + std::string(kWindowSuffix)};
}

std::string build_payload(std::string_view cwd, std::span<const std::string> args) {
  std::string payload(cwd);
  std::string lengths(kFieldLengthsMark);
  lengths.append(std::to_string(cwd.size()));
  payload.push_back(kSeparator);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i != 0) payload.push_back(kSeparator);
    payload.append(args[i]);
    lengths.push_back(',');
    lengths.append(std::to_string(args[i].size()));
  }
  payload.push_back('\0');
  payload.append(lengths);
  payload.push_back('\0');
  return payload;
}

bool payload_ends(std::string_view bytes, std::size_t from) {
  const std::size_t text_end = bytes.find('\0');
  if (text_end == std::string_view::npos) return false;
  return bytes.find('\0', std::max(text_end + 1, from)) != std::string_view::npos;
}

Activation decode_payload(std::string_view bytes) {
  const std::size_t nul = bytes.find('\0');
  const std::string_view text = bytes.substr(0, nul);
  if (nul != std::string_view::npos) {
    if (auto exact = decode_fields(text, bytes.substr(nul + 1))) return std::move(*exact);
  }
  return decode_old_form(text);
}

std::optional<std::string_view> copydata_payload(std::uintptr_t mark, std::size_t size, const void* data) {
  if (mark != kActivationMark) return std::nullopt;
  if (data == nullptr || size == 0) return std::string_view();
  return std::string_view(static_cast<const char*>(data), size);
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  decode_into(bytes, out);
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  return !decode_into(bytes, out);
}

}  // namespace quorin::single_instance
