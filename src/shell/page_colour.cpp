#include "shell/page_colour.h"

#include <string>
#include <vector>

namespace quorin {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "r,g,b" or "r,g,b,1" (whole numbers 0 to 255; alpha exactly 1).
std::optional<Rgb> channels(std::string_view text, bool with_alpha) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto comma = text.find(',');
    parts.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (parts.size() != (with_alpha ? 4u : 3u)) return std::nullopt;
  if (with_alpha && parts[3] != "1") return std::nullopt;
  int values[3];
  for (int i = 0; i < 3; ++i) {
    if (parts[i].empty() || parts[i].size() > 3) return std::nullopt;
    int value = 0;
    for (char c : parts[i]) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return std::nullopt;
    values[i] = value;
  }
  return Rgb{static_cast<std::uint8_t>(values[0]), static_cast<std::uint8_t>(values[1]),
             static_cast<std::uint8_t>(values[2])};
}

}  // namespace

std::optional<Rgb> parse_page_colour(std::string_view css) {
  std::string text;
  for (char c : css) {
    if (c == ' ') continue;
    text += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (!text.empty() && text[0] == '#' && (text.size() == 4 || text.size() == 7)) {
    const std::size_t width = text.size() == 4 ? 1 : 2;
    int values[3];
    for (int i = 0; i < 3; ++i) {
      int value = 0;
      for (std::size_t k = 0; k < width; ++k) {
        const int digit = hex_digit(text[1 + i * width + k]);
        if (digit < 0) return std::nullopt;
        value = value * 16 + digit;
      }
      values[i] = width == 1 ? value * 17 : value;
    }
    return Rgb{static_cast<std::uint8_t>(values[0]), static_cast<std::uint8_t>(values[1]),
               static_cast<std::uint8_t>(values[2])};
  }
  const std::string_view view(text);
  if (view.starts_with("rgb(") && view.ends_with(")")) return channels(view.substr(4, view.size() - 5), false);
  if (view.starts_with("rgba(") && view.ends_with(")")) return channels(view.substr(5, view.size() - 6), true);
  return std::nullopt;
}

}  // namespace quorin
