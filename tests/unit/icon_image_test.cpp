#include "shell/icon_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(CheckIcon, FourBytesAPixelAndNoEmptySide) {
  const std::vector<std::uint8_t> pixels(16 * 16 * 4);
  const std::span<const std::uint8_t> all(pixels);
  const struct {
    const char* what;
    quorin::IconImage icon;
    bool accepted;
  } cases[] = {
      {"square", {16, 16, all}, true},
      {"wide", {32, 8, all}, true},
      {"one byte short", {16, 16, all.first(all.size() - 1)}, false},
      {"larger than its pixels", {17, 16, all}, false},
      {"no width", {0, 16, all}, false},
      {"no height", {16, 0, all}, false},
      {"no pixels", {0, 0, {}}, false},
      // Sides whose product wraps in 32 bits would match a small buffer.
      {"a side too long for the desktop's calls", {0x40000000u, 1, all.first(0)}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto checked = quorin::check_icon(c.icon);
    EXPECT_EQ(checked.has_value(), c.accepted);
    if (!checked) {
      EXPECT_EQ(checked.error().message, "runtime error: icon data does not match its size");
    }
  }
}

}  // namespace
