#include "shell/download_names.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace quorin {
namespace {

constexpr std::string_view kFallbackName = "download";
constexpr std::string_view kDefusedSuffix = ".download";
constexpr std::size_t kMaxNameBytes = 200;
// Longer "extensions" are ordinary text after a dot, not a type.
constexpr std::size_t kMaxExtensionBytes = 16;

// Types that a desktop (Linux or Windows) runs, installs or follows when the
// file is opened; lower case, without the dot.
constexpr std::array<std::string_view, 60> kLaunchingExtensions = {
    "desktop", "kdelnk", "directory", "sh", "bash", "zsh", "csh", "ksh", "fish", "run", "bin", "out",
    "appimage", "flatpakref", "flatpakrepo", "flatpak", "snap", "deb", "rpm", "jar", "jnlp", "py",
    "pyw", "pl", "rb", "php", "exe", "com", "bat", "cmd", "scr", "pif", "msi", "msp", "msix", "appx",
    "appinstaller", "application", "ps1", "psm1", "psd1", "vbs", "vbe", "js", "jse", "wsf", "wsh",
    "hta", "cpl", "lnk", "url", "reg", "inf", "scf", "gadget", "dll", "so", "command", "pkg", "dmg"};

// Code points that hide, reorder or join what the user reads.
bool is_invisible_or_bidi(char32_t c) {
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) ||
         c == 0x061C || c == 0xFEFF || c == 0x00AD || c == 0x180E || (c >= 0xFFF9 && c <= 0xFFFB);
}

bool is_replaced(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  if (std::u32string_view(U"<>:\"|?*").find(c) != std::u32string_view::npos) return true;
  return is_invisible_or_bidi(c);
}

// One UTF-8 sequence at `text[i]`: its code point and length, or nothing when
// it is not a valid, shortest-form encoding of a scalar value.
std::optional<std::pair<char32_t, std::size_t>> decode_one(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[i + k]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return std::pair{char32_t(lead), std::size_t{1}};
  std::size_t length = 0;
  char32_t c = 0, minimum = 0;
  if ((lead & 0xE0) == 0xC0) length = 2, c = lead & 0x1F, minimum = 0x80;
  else if ((lead & 0xF0) == 0xE0) length = 3, c = lead & 0x0F, minimum = 0x800;
  else if ((lead & 0xF8) == 0xF0) length = 4, c = lead & 0x07, minimum = 0x10000;
  else return std::nullopt;
  if (i + length > text.size()) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (byte(k) & 0x3F);
  }
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return std::pair{c, length};
}

bool is_edge_trimmed(char c) { return c == '.' || c == ' '; }

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Where the last extension's dot is, or npos. A dot that begins the name, or
// one followed by too long a tail or by a space, does not start an extension.
std::size_t extension_dot(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot - 1 > kMaxExtensionBytes ||
      name.find(' ', dot) != std::string_view::npos) {
    return std::string_view::npos;
  }
  return dot;
}

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 sequence
// (the text is valid UTF-8 here).
std::string_view cut(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string sanitize_download_name(std::string_view suggested) {
  std::size_t slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);

  std::string name;
  for (std::size_t i = 0; i < suggested.size();) {
    auto decoded = decode_one(suggested, i);
    if (!decoded) {
      ++i;
      continue;
    }
    auto [c, length] = *decoded;
    if (is_replaced(c)) name += '_';
    else name.append(suggested.substr(i, length));
    i += length;
  }

  auto trim = [](std::string& text) {
    std::size_t begin = 0;
    while (begin < text.size() && is_edge_trimmed(text[begin])) ++begin;
    std::size_t end = text.size();
    while (end > begin && is_edge_trimmed(text[end - 1])) --end;
    text = text.substr(begin, end - begin);
  };
  trim(name);

  if (std::size_t dot = extension_dot(name); dot != std::string::npos) {
    std::string extension = lower_ascii(std::string_view(name).substr(dot + 1));
    if (std::ranges::find(kLaunchingExtensions, extension) != kLaunchingExtensions.end()) {
      name += kDefusedSuffix;
    }
  }

  if (name.size() > kMaxNameBytes) {
    std::size_t dot = extension_dot(name);
    std::string_view extension = dot == std::string::npos ? std::string_view{} : std::string_view(name).substr(dot);
    std::string_view stem = std::string_view(name).substr(0, name.size() - extension.size());
    name = std::string(cut(stem, kMaxNameBytes - extension.size())) + std::string(extension);
    trim(name);
  }
  if (name.empty()) name = kFallbackName;
  return name;
}

std::string numbered_download_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  std::size_t dot = extension_dot(name);
  if (dot == std::string_view::npos) dot = name.size();
  std::string out(name.substr(0, dot));
  out += " (" + std::to_string(n) + ")";
  out += name.substr(dot);
  return out;
}

std::string download_address(std::string_view uri) { return std::string(uri.substr(0, uri.find('#'))); }

std::string_view blob_creator(std::string_view uri) {
  constexpr std::string_view kBlob = "blob:";
  return uri.starts_with(kBlob) ? uri.substr(kBlob.size()) : std::string_view{};
}

}  // namespace quorin
