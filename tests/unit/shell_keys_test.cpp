#include "shell/shell_keys.h"

#include <gtest/gtest.h>

namespace quorin {
namespace {

TEST(ShellKeys, OneSetOfKeysForBothShells) {
  const KeyContext app{.zoom_keys = true, .devtools = false, .app_page_with_title_bar = true, .admitted = true};
  const KeyContext portal{.zoom_keys = true, .devtools = false, .app_page_with_title_bar = false, .admitted = true};
  const KeyContext foreign{.zoom_keys = false, .devtools = true, .app_page_with_title_bar = false, .admitted = false};
  struct Case {
    ShellKey key;
    KeyAction in_app, on_portal, on_foreign;
  };
  const Case cases[] = {
      {ShellKey::Reload, KeyAction::Page, KeyAction::Reload, KeyAction::Reload},
      {ShellKey::Print, KeyAction::Print, KeyAction::Print, KeyAction::Page},
      {ShellKey::ZoomIn, KeyAction::Engine, KeyAction::Engine, KeyAction::Page},
      {ShellKey::ZoomOut, KeyAction::Engine, KeyAction::Engine, KeyAction::Page},
      {ShellKey::ZoomReset, KeyAction::Engine, KeyAction::Engine, KeyAction::Page},
      {ShellKey::DevTools, KeyAction::Page, KeyAction::Page, KeyAction::Engine},
      {ShellKey::BrowserOnly, KeyAction::Page, KeyAction::Page, KeyAction::Page},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.key));
    EXPECT_EQ(key_action(c.key, app), c.in_app);
    EXPECT_EQ(key_action(c.key, portal), c.on_portal);
    EXPECT_EQ(key_action(c.key, foreign), c.on_foreign);
  }
}

}  // namespace
}  // namespace quorin
