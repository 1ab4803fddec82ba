#include "shell/window_controls.h"

#include <array>
#include <cmath>
#include <utility>

#include "shell/app.h"

namespace quorin {
namespace {

constexpr std::array<std::pair<WindowControl, std::string_view>, 3> kNames{{
    {WindowControl::Minimize, "minimize"},
    {WindowControl::Maximize, "maximize"},
    {WindowControl::Close, "close"},
}};

// Beyond any screen: a report that claims more is not a page's layout.
constexpr double kMaxCoordinate = 1 << 20;
constexpr double kMinScale = 0.1, kMaxScale = 16;

std::optional<double> finite_number(const nlohmann::json& value, double low, double high) {
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  if (!std::isfinite(number) || number < low || number > high) return std::nullopt;
  return number;
}

}  // namespace

std::string_view window_control_name(WindowControl control) {
  for (const auto& [value, name] : kNames) {
    if (value == control) return name;
  }
  return {};
}

std::optional<WindowControl> window_control_named(std::string_view name) {
  for (const auto& [value, known] : kNames) {
    if (known == name) return value;
  }
  return std::nullopt;
}

std::optional<std::vector<ControlArea>> control_areas(const nlohmann::json& report) {
  const auto scale_field = report.find("scale");
  const auto controls = report.find("controls");
  if (scale_field == report.end() || controls == report.end() || !controls->is_array() ||
      controls->size() > kNames.size()) {
    return std::nullopt;
  }
  const auto scale = finite_number(*scale_field, kMinScale, kMaxScale);
  if (!scale) return std::nullopt;
  std::vector<ControlArea> areas;
  for (const nlohmann::json& entry : *controls) {
    if (!entry.is_object() || entry.size() != 2) return std::nullopt;
    const auto name = entry.find("control");
    const auto rect = entry.find("rect");
    if (name == entry.end() || !name->is_string() || rect == entry.end() || !rect->is_array() || rect->size() != 4) {
      return std::nullopt;
    }
    const auto control = window_control_named(name->get<std::string>());
    if (!control) return std::nullopt;
    for (const ControlArea& seen : areas) {
      if (seen.control == *control) return std::nullopt;
    }
    std::array<double, 4> css{};
    for (std::size_t i = 0; i < css.size(); ++i) {
      const auto number = finite_number((*rect)[i], i < 2 ? -kMaxCoordinate : 0, kMaxCoordinate);
      if (!number) return std::nullopt;
      css[i] = *number;
    }
    // Whole device pixels that the button covers at least half of, so two
    // buttons side by side never share one and the edges match what the
    // page draws.
    ControlArea area{*control};
    area.left = static_cast<int>(std::lround(css[0] * *scale));
    area.top = static_cast<int>(std::lround(css[1] * *scale));
    area.right = static_cast<int>(std::lround((css[0] + css[2]) * *scale));
    area.bottom = static_cast<int>(std::lround((css[1] + css[3]) * *scale));
    if (area.right > area.left && area.bottom > area.top) areas.push_back(area);
  }
  return areas;
}

Result<void> press_window_control(Window& window, WindowControl control) {
  switch (control) {
    case WindowControl::Minimize:
      return window.minimize();
    case WindowControl::Maximize: {
      auto maximized = window.is_maximized();
      if (!maximized) return std::unexpected(maximized.error());
      return *maximized ? window.unmaximize() : window.maximize();
    }
    case WindowControl::Close:
      return window.request_close();
  }
  return {};
}

std::optional<WindowControl> control_at(const std::vector<ControlArea>& areas, int x, int y) {
  for (const ControlArea& area : areas) {
    if (x >= area.left && x < area.right && y >= area.top && y < area.bottom) return area.control;
  }
  return std::nullopt;
}

std::string control_look_message(WindowControl control, ControlLook look) {
  const char* text = look == ControlLook::Hover ? "hover" : look == ControlLook::Pressed ? "pressed" : "none";
  return nlohmann::json{{"control", window_control_name(control)}, {"look", text}}.dump();
}

}  // namespace quorin
