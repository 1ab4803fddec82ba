#include "base/json_string.h"

namespace quorin {
namespace {

int hex_value(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::u16string> decode_json_string(std::u16string_view json) {
  if (json.size() < 2 || json.front() != u'"' || json.back() != u'"') return std::nullopt;
  const std::u16string_view body = json.substr(1, json.size() - 2);
  std::u16string out;
  out.reserve(body.size());
  std::size_t at = 0;
  while (at < body.size()) {
    // Most of a message has no escape: copied a run at a time.
    const std::size_t escape = body.find_first_of(u"\\\"", at);
    const std::size_t run_end = escape == std::u16string_view::npos ? body.size() : escape;
    for (std::size_t i = at; i < run_end; ++i) {
      if (body[i] < 0x20) return std::nullopt;  // a control character is never written raw
    }
    out.append(body.substr(at, run_end - at));
    if (run_end == body.size()) break;
    if (body[run_end] == u'"' || run_end + 1 >= body.size()) return std::nullopt;
    const char16_t kind = body[run_end + 1];
    at = run_end + 2;
    switch (kind) {
      case u'"': out.push_back(u'"'); break;
      case u'\\': out.push_back(u'\\'); break;
      case u'/': out.push_back(u'/'); break;
      case u'b': out.push_back(u'\b'); break;
      case u'f': out.push_back(u'\f'); break;
      case u'n': out.push_back(u'\n'); break;
      case u'r': out.push_back(u'\r'); break;
      case u't': out.push_back(u'\t'); break;
      case u'u': {
        if (at + 4 > body.size()) return std::nullopt;
        unsigned unit = 0;
        for (std::size_t i = 0; i < 4; ++i) {
          const int digit = hex_value(body[at + i]);
          if (digit < 0) return std::nullopt;
          unit = unit * 16 + static_cast<unsigned>(digit);
        }
        out.push_back(static_cast<char16_t>(unit));
        at += 4;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

}  // namespace quorin
