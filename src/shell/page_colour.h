#pragma once
// The colour the app's page shows, as its document reports it, for what the
// window draws around the page (the WebView2 host's resize band).
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorin {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// An opaque colour in the forms CSS serialises a computed colour or a page
// writes a theme colour in ("#rgb", "#rrggbb", "rgb(r, g, b)",
// "rgba(r, g, b, 1)"), any case, spaces anywhere; nothing for anything else
// (a see-through colour shows what is behind the page, not a colour).
std::optional<Rgb> parse_page_colour(std::string_view css);

}  // namespace quorin
