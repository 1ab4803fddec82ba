#pragma once
// The window's own buttons drawn by the page. A page marks its minimise,
// maximise and close buttons with `data-quorin-window-control`; where the
// system looks for those buttons in the window's hit test (Windows 11 shows
// its snap layouts on hover over the maximise button), the shell answers
// for the marked places as the system's buttons would, and tells the page
// how the pointer treats each button, since the system owns the pointer
// there and the page sees none of it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace quorin {

class Window;

inline constexpr std::string_view kWindowControlAttribute = "data-quorin-window-control";

enum class WindowControl { Minimize, Maximize, Close };

// "minimize", "maximize", "close": the attribute's values.
std::string_view window_control_name(WindowControl control);
std::optional<WindowControl> window_control_named(std::string_view name);

// Where one marked button lies, in the device pixels of the page's view,
// from the view's top-left corner.
struct ControlArea {
  WindowControl control = WindowControl::Maximize;
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom excluded
  friend bool operator==(const ControlArea&, const ControlArea&) = default;
};

// The page's report of its marked buttons: "scale" (device pixels per CSS
// pixel) and "controls", a list of {"control": name, "rect": [x, y, width,
// height]} in CSS pixels from the viewport's corner, at most one per button.
// A malformed report is refused whole; a button of no size is left out.
std::optional<std::vector<ControlArea>> control_areas(const nlohmann::json& report);

// What a press of the button does to the window, wherever the button is
// drawn: the maximise button restores a maximised window.
Result<void> press_window_control(Window& window, WindowControl control);

// The button at a point of the view, if any.
std::optional<WindowControl> control_at(const std::vector<ControlArea>& areas, int x, int y);

// How the pointer treats a button, as the page's `data-quorin-window-control-state`
// shows it: nothing (absent), over it, or pressed on it.
enum class ControlLook { Normal, Hover, Pressed };

// {"control": name, "look": "none" | "hover" | "pressed"}
std::string control_look_message(WindowControl control, ControlLook look);

}  // namespace quorin
