#include "shell/window_addresses.h"

#include <gtest/gtest.h>

namespace quorin::links {
namespace {

TEST(WindowAddresses, OnlyWebPagesAreShownInTheWindow) {
  struct Case {
    const char* address;
    bool shown;
  };
  const Case cases[] = {
      {"https://app.example/page?x#y", true},
      {"http://localhost:3000/", true},
      {"HTTPS://APP.EXAMPLE", true},
      {"mailto:help@example.com", false},
      {"ftp://example.com/file", false},
      {"smb://server/share", false},
      {"file:///C:/Windows/win.ini", false},
      {"tel:+15551234567", false},
      {"ms-settings:privacy", false},
      {"javascript:alert(1)", false},
      {"data:text/html,x", false},
      {"blob:https://app.example/1234", false},
      {"about:blank", false},
      {"quorin-builtin:close", false},
      {"unknown-scheme:x", false},
      {"https://", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shows_in_window(c.address), c.shown) << c.address;
}

}  // namespace
}  // namespace quorin::links
