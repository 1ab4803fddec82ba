/*
 * Checks how a CSS colour string is read into an RGB value, from a table of strings and expected
 * results. Hex with three or six digits, rgb() and fully opaque rgba() give a colour; the other
 * forms listed give none.
 */
#include "shell/page_colour.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using quorin::parse_page_colour;
using quorin::Rgb;

// Three-digit hex doubles each digit, so #0a3 becomes 00, aa, 33. Channels are whole numbers up to
// 255, and 0001 is refused for its form although its value would fit.
TEST(PageColour, OpaqueColoursInTheFormsCssWritesThem) {
  const struct {
    std::string css;
    std::optional<Rgb> colour;
  } cases[] = {
      {"#14161b", Rgb{0x14, 0x16, 0x1b}},
      {"#14161B", Rgb{0x14, 0x16, 0x1b}},
      {"#fff", Rgb{255, 255, 255}},
      {"#0a3", Rgb{0x00, 0xaa, 0x33}},
      {"rgb(20, 22, 27)", Rgb{20, 22, 27}},
      {" RGB( 0,0,255 ) ", Rgb{0, 0, 255}},
      {"rgba(20, 22, 27, 1)", Rgb{20, 22, 27}},
      // See-through, or not a colour this reads.
      {"rgba(0, 0, 0, 0)", std::nullopt},
      {"rgba(20, 22, 27, 0.5)", std::nullopt},
      {"transparent", std::nullopt},
      {"white", std::nullopt},
      {"hsl(0, 0%, 100%)", std::nullopt},
      {"#12345", std::nullopt},
      {"#1234567", std::nullopt},
      {"#ggg", std::nullopt},
      {"#14161b80", std::nullopt},
      {"rgb(256, 0, 0)", std::nullopt},
      {"rgb(-1, 0, 0)", std::nullopt},
      {"rgb(1.5, 0, 0)", std::nullopt},
      {"rgb(1, 2)", std::nullopt},
      {"rgb(1, 2, 3, 4)", std::nullopt},
      {"rgb(1,,3)", std::nullopt},
      {"rgb(0001, 2, 3)", std::nullopt},
      {"rgb(1, 2, 3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.css);
    // An empty optional equals only another empty one, so reading rgba(0, 0, 0, 0) as black would
    // fail here.
    EXPECT_EQ(parse_page_colour(c.css), c.colour);
  }
}

}  // namespace
