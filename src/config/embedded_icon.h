#pragma once
// The application icon as compiled into the program (generated from
// icons/icon.ico at build time).
#include <cstdint>
#include <span>

#include "base/ico.h"
#include "shell/context.h"

namespace quorin {

// The whole icon file, 370,070 bytes, for the setup hook to decode.
std::span<const std::uint8_t> embedded_icon_file();

// The icon's first image, 256 x 256, as top-down RGBA: a view of constant data.
IconImage default_window_icon();

// The shell's view of a decoded picture; valid while `image` lives unchanged.
inline IconImage icon_image(const DecodedImage& image) {
  return IconImage{image.width, image.height, image.rgba};
}

}  // namespace quorin
