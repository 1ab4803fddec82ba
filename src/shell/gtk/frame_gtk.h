#pragma once
// The frame of a frameless GTK window: the resize band along its border, its
// size limits and, where the desktop composites, the drop shadow around the page.
#include <gtk/gtk.h>

#include "shell/context.h"

namespace quorin {

// Thickness of the resize band inside the page's border, and how far from each
// corner along the band a press resizes diagonally.
inline constexpr int kResizeBandWidth = 4;
inline constexpr int kResizeCornerLength = 16;
// Width of the transparent margin that carries the drop shadow.
inline constexpr int kShadowWidth = 12;

// Puts `page` into `window` inside the frame and applies the settings' size
// limits. Call before the window is realised (the shadow needs an alpha visual
// chosen before that). The frame lives as long as the window.
void install_window_frame(GtkWindow* window, GtkWidget* page, const WindowSettings& settings);

}  // namespace quorin
