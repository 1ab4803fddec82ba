/*
 * Checks which origins may call a command, given a table of address patterns per command. A helper
 * compiles the patterns into a table for one command and one window, and the test asks about
 * addresses that differ from the patterns in scheme, host, port, path or form. The last two checks
 * keep an admitted address but change the window, then the command.
 */
#include "shell/origin_rules.h"

#include <gtest/gtest.h>

namespace quorin {
namespace {

// A pattern that does not compile is reported and skipped, so the empty result is never
// dereferenced. EXPECT is used because ASSERT cannot return from a function that has a value to
// return.
AccessTable table_of(std::initializer_list<const char*> patterns) {
  AccessTable table;
  for (const char* text : patterns) {
    auto pattern = RemotePattern::compile(text);
    EXPECT_TRUE(pattern) << text;
    if (pattern) table.commands["desktop_window_minimize"].push_back(AccessEntry{*pattern, {"main"}, {}, std::nullopt});
  }
  return table;
}

TEST(AdmitsOrigin, AnOriginIsAdmittedOnlyWhereItsWholeSiteIs) {
  const AccessTable table = table_of({"https://app.example", "https://app.example/*", "https://docs.example/app/*",
                                      "http://localhost:3000"});
  struct Case {
    const char* address;
    bool admitted;
  };
  const Case cases[] = {
      {"https://app.example", true},
      {"https://app.example/", true},
      {"https://APP.example:443", true},
      // Any address stands for its origin.
      {"https://app.example/deep/page?x#y", true},
      {"http://localhost:3000", true},
      // An entry with a path admits those documents only, never their origin.
      {"https://docs.example", false},
      {"https://docs.example/app/page", false},
      {"http://app.example", false},
      {"https://app.example:8443", false},
      {"https://app.example.evil.example", false},
      {"https://app.example@evil.example/", false},
      {"http://localhost:3001", false},
      {"null", false},
      {"about:blank", false},
      {"data:text/html,x", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(admits_origin(table, "desktop_window_minimize", "main", c.address), c.admitted) << c.address;
  }
  // Another window, or a command the table does not grant.
  EXPECT_FALSE(admits_origin(table, "desktop_window_minimize", "other", "https://app.example"));
  EXPECT_FALSE(admits_origin(table, "desktop_window_close", "main", "https://app.example"));
}

}  // namespace
}  // namespace quorin
