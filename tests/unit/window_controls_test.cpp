#include "shell/window_controls.h"

#include <gtest/gtest.h>

namespace {

using quorin::ControlArea;
using quorin::control_areas;
using quorin::control_at;
using quorin::WindowControl;

nlohmann::json report(double scale, nlohmann::json controls) {
  return {{"kind", "controls"}, {"mark", "m"}, {"scale", scale}, {"controls", std::move(controls)}};
}

// CSS pixels become the device pixels each button covers at least half of:
// neighbours never share a pixel, at any scale.
TEST(WindowControls, ReportsBecomeDevicePixelAreas) {
  const nlohmann::json buttons = {{{"control", "minimize"}, {"rect", {1142, 0, 46, 32}}},
                                  {{"control", "maximize"}, {"rect", {1188, 0, 46, 32}}},
                                  {{"control", "close"}, {"rect", {1234, 0, 46, 32}}}};
  EXPECT_EQ(control_areas(report(1, buttons)),
            (std::vector<ControlArea>{{WindowControl::Minimize, 1142, 0, 1188, 32},
                                      {WindowControl::Maximize, 1188, 0, 1234, 32},
                                      {WindowControl::Close, 1234, 0, 1280, 32}}));
  EXPECT_EQ(control_areas(report(1.25, buttons)),
            (std::vector<ControlArea>{{WindowControl::Minimize, 1428, 0, 1485, 40},
                                      {WindowControl::Maximize, 1485, 0, 1543, 40},
                                      {WindowControl::Close, 1543, 0, 1600, 40}}));
  // Fractions of a CSS pixel, a button scrolled partly out of view, one of no size.
  EXPECT_EQ(control_areas(report(1.5, {{{"control", "maximize"}, {"rect", {10.4, -4, 20.2, 8}}},
                                       {{"control", "close"}, {"rect", {40, 0, 0, 30}}}})),
            (std::vector<ControlArea>{{WindowControl::Maximize, 16, -6, 46, 6}}));
  EXPECT_EQ(control_areas(report(2, nlohmann::json::array())), std::vector<ControlArea>{});
}

TEST(WindowControls, MalformedReportsAreRefusedWhole) {
  const nlohmann::json good = {{"control", "close"}, {"rect", {0, 0, 10, 10}}};
  const std::vector<std::pair<const char*, nlohmann::json>> cases = {
      {"no scale", {{"controls", {good}}}},
      {"no controls", {{"scale", 1}}},
      {"scale as text", {{"scale", "1"}, {"controls", {good}}}},
      {"scale zero", report(0, {good})},
      {"scale huge", report(1e9, {good})},
      {"controls an object", {{"scale", 1}, {"controls", good}}},
      {"unknown control", report(1, {{{"control", "fullscreen"}, {"rect", {0, 0, 1, 1}}}})},
      {"control named in another case", report(1, {{{"control", "Close"}, {"rect", {0, 0, 1, 1}}}})},
      {"one button twice", report(1, {good, good})},
      {"four entries", report(1, {good, good, good, good})},
      {"a rect of three", report(1, {{{"control", "close"}, {"rect", {0, 0, 1}}}})},
      {"a negative width", report(1, {{{"control", "close"}, {"rect", {0, 0, -1, 10}}}})},
      {"a coordinate beyond any screen", report(1, {{{"control", "close"}, {"rect", {1e12, 0, 1, 1}}}})},
      {"a size beyond any screen", report(1, {{{"control", "close"}, {"rect", {0, 0, 1e12, 1}}}})},
      {"a coordinate as text", report(1, {{{"control", "close"}, {"rect", {"0", 0, 1, 1}}}})},
      {"an extra field", report(1, {{{"control", "close"}, {"rect", {0, 0, 1, 1}}, {"hover", true}}})},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_EQ(control_areas(text), std::nullopt) << name;
  }
}

TEST(WindowControls, APointFindsTheButtonItLiesOn) {
  const std::vector<ControlArea> areas{{WindowControl::Maximize, 100, 0, 146, 32},
                                       {WindowControl::Close, 146, 0, 192, 32}};
  const std::vector<std::tuple<int, int, std::optional<WindowControl>>> points = {
      {123, 16, WindowControl::Maximize}, {100, 0, WindowControl::Maximize}, {145, 31, WindowControl::Maximize},
      {146, 16, WindowControl::Close},    {99, 16, std::nullopt},            {123, 32, std::nullopt},
      {192, 16, std::nullopt},            {123, -1, std::nullopt},
  };
  for (const auto& [x, y, expected] : points) {
    EXPECT_EQ(control_at(areas, x, y), expected) << x << "," << y;
  }
  EXPECT_EQ(quorin::control_look_message(WindowControl::Maximize, quorin::ControlLook::Hover),
            R"({"control":"maximize","look":"hover"})");
}

}  // namespace
