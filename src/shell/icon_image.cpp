#include "shell/icon_image.h"

#include <climits>
#include <cstddef>

namespace quorin {

Result<void> check_icon(const IconImage& icon) {
  const bool sides = icon.width != 0 && icon.height != 0 && icon.width <= INT_MAX / 4 && icon.height <= INT_MAX / 4;
  if (!sides || icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return fail("runtime error: icon data does not match its size");
  }
  return {};
}

}  // namespace quorin
