#include "base/semver.h"

#include <gtest/gtest.h>

namespace {

using quorin::SemVer;

TEST(ParseSemver, Valid) {
  struct Case {
    const char* text;
    SemVer expected;
  };
  const Case cases[] = {
      {"0.1.3", {0, 1, 3, {}, {}}},
      {"10.20.30", {10, 20, 30, {}, {}}},
      {"1.0.0-alpha", {1, 0, 0, {"alpha"}, {}}},
      {"1.0.0-alpha.1.0x7-z", {1, 0, 0, {"alpha", "1", "0x7-z"}, {}}},
      {"1.0.0-0", {1, 0, 0, {"0"}, {}}},
      {"1.0.0+001.sha-5", {1, 0, 0, {}, {"001", "sha-5"}}},
      {"1.0.0-rc.1+build.1", {1, 0, 0, {"rc", "1"}, {"build", "1"}}},
      {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, {}, {}}},
  };
  for (const auto& c : cases) {
    auto parsed = quorin::parse_semver(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

TEST(ParseSemver, Invalid) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"", "invalid semantic version \"\": expected major.minor.patch"},
      {"1.2", "invalid semantic version \"1.2\": expected major.minor.patch"},
      {"1.2.3.4", "invalid semantic version \"1.2.3.4\": expected major.minor.patch"},
      {"01.2.3", "invalid semantic version \"01.2.3\": leading zero in a version number"},
      {"1..3", "invalid semantic version \"1..3\": empty version number"},
      {"1.2.x", "invalid semantic version \"1.2.x\": version numbers are decimal digits"},
      {" 1.2.3", "invalid semantic version \" 1.2.3\": version numbers are decimal digits"},
      {"18446744073709551616.0.0",
       "invalid semantic version \"18446744073709551616.0.0\": version number too large"},
      {"1.2.3-", "invalid semantic version \"1.2.3-\": empty identifier"},
      {"1.2.3-a..b", "invalid semantic version \"1.2.3-a..b\": empty identifier"},
      {"1.2.3-01", "invalid semantic version \"1.2.3-01\": leading zero in a numeric pre-release identifier"},
      {"1.2.3-a_b", "invalid semantic version \"1.2.3-a_b\": identifiers are [0-9A-Za-z-]"},
      {"1.2.3+", "invalid semantic version \"1.2.3+\": empty identifier"},
      {"1.2.3+a+b", "invalid semantic version \"1.2.3+a+b\": identifiers are [0-9A-Za-z-]"},
  };
  for (const auto& c : cases) {
    auto parsed = quorin::parse_semver(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().message, c.message);
  }
}

}  // namespace
