#include "config/window_icon.h"

#include <gtest/gtest.h>

#include "config/embedded_icon.h"
#include "support/stub_window.h"

namespace {

struct IconWindow : quorin_test::StubWindow {
  bool refuse = false;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> icons_set;
  std::vector<std::uint8_t> last_pixels;

  quorin::Result<void> set_icon(const quorin::IconImage& icon) override {
    icons_set.emplace_back(icon.width, icon.height);
    last_pixels.assign(icon.rgba.begin(), icon.rgba.end());
    if (refuse) return quorin::fail("runtime error: icon refused");
    return {};
  }
};

struct IconApp : quorin::App {
  quorin::AppContext context_;
  IconWindow window;
  quorin::Window* get_window(std::string_view label) override {
    return label == window.label() ? &window : nullptr;
  }
  const quorin::AppContext& context() const override { return context_; }
  WatchId watch_readable(quorin::Waitable, std::function<bool()>) override { return 0; }
  void unwatch(WatchId) override {}
  [[noreturn]] void exit_process(int) override { std::abort(); }
};

TEST(SetMainWindowIcon, DecodesOrFallsBackAndNeverFails) {
  const auto real_file = quorin::embedded_icon_file();
  const std::vector<std::uint8_t> garbage = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'c', 'o'};
  // A 1 x 1 default picture tells the fallback apart from the decoded 256 x 256 one.
  static const std::uint8_t kDefaultPixel[4] = {1, 2, 3, 4};
  const quorin::IconImage small_default{1, 1, kDefaultPixel};

  struct Case {
    const char* what;
    bool use_garbage;
    bool with_default;
    const char* window_label;
    bool refuse;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> expected;
  };
  const std::vector<Case> cases = {
      {"embedded file decodes", false, true, "main", false, {{256, 256}}},
      {"undecodable file: the default picture", true, true, "main", false, {{1, 1}}},
      {"undecodable file and no default: icon unchanged", true, false, "main", false, {}},
      {"no main window", false, true, "other", false, {}},
      {"the window refuses the icon", false, true, "main", true, {{256, 256}}},
  };
  for (const auto& c : cases) {
    IconApp app;
    app.window.set_label(c.window_label);
    app.window.refuse = c.refuse;
    if (c.with_default) app.context_.default_window_icon = small_default;
    std::span<const std::uint8_t> file = c.use_garbage ? std::span<const std::uint8_t>(garbage) : real_file;
    EXPECT_TRUE(quorin::set_main_window_icon_from(app, file)) << c.what;
    EXPECT_EQ(app.window.icons_set, c.expected) << c.what;
  }

  // The decoded picture is the default window icon's picture.
  IconApp app;
  ASSERT_TRUE(quorin::set_main_window_icon_from(app, real_file));
  const auto expected = quorin::default_window_icon();
  EXPECT_TRUE(std::equal(app.window.last_pixels.begin(), app.window.last_pixels.end(), expected.rgba.begin(),
                         expected.rgba.end()));
}

}  // namespace
