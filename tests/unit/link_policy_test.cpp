#include "shell/link_policy.h"

#include <gtest/gtest.h>

namespace quorin::links {
namespace {

TEST(LinkPolicy, OnlyWebAndMailAddressesLeaveTheShell) {
  struct Case {
    const char* address;
    bool opens;
  };
  const Case cases[] = {
      {"https://example.com/help?q=1#top", true},
      {"http://127.0.0.1:3000/", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"mailto:help@example.com?subject=Hi", true},
      {"MAILTO:help@example.com", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<p>x", false},
      {"ftp://example.com/file", false},
      {"quorin-builtin:close", false},
      {"smb://server/share", false},
      {"x-scheme-handler:whatever", false},
      {"about:blank", false},
      {"https://", false},
      {"not an address", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(opens_outside(c.address), c.opens) << c.address;
}

TEST(LinkPolicy, NewWindowOpensOnlyForTheAppsUserGestureAndAWebAddress) {
  struct Case {
    bool gesture;
    bool admitted;
    const char* address;
    NewWindowVerdict verdict;
  };
  const Case cases[] = {
      {true, true, "https://example.com/", NewWindowVerdict::Open},
      {true, true, "mailto:a@example.com", NewWindowVerdict::Open},
      {false, true, "https://example.com/", NewWindowVerdict::NoUserGesture},
      {true, false, "https://example.com/", NewWindowVerdict::RefusedRequester},
      {false, false, "https://example.com/", NewWindowVerdict::RefusedRequester},
      {true, true, "file:///etc/passwd", NewWindowVerdict::UnsupportedAddress},
      {true, true, "about:blank", NewWindowVerdict::UnsupportedAddress},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_new_window(c.gesture, c.admitted, c.address), c.verdict)
        << c.address << " gesture=" << c.gesture << " admitted=" << c.admitted;
  }
}

TEST(LinkPolicy, OnlyWebPagesReplaceTheTopLevelDocument) {
  struct Case {
    const char* address;
    NavigationKind kind;
    TopLevelVerdict asked_by_user_in_app;
    TopLevelVerdict otherwise;
  };
  using enum TopLevelVerdict;
  const Case cases[] = {
      {"https://example.com/a?b#c", NavigationKind::Web, Show, Show},
      {"http://localhost:3000/", NavigationKind::Web, Show, Show},
      {"mailto:help@example.com", NavigationKind::Mail, OpenOutside, Refuse},
      {"MAILTO:help@example.com", NavigationKind::Mail, OpenOutside, Refuse},
      {"about:blank", NavigationKind::InPage, Refuse, Refuse},
      {"about:srcdoc", NavigationKind::InPage, Refuse, Refuse},
      {"data:text/html,<p>x", NavigationKind::InPage, Refuse, Refuse},
      {"blob:http://localhost:3000/0d4e", NavigationKind::InPage, Refuse, Refuse},
      {"ftp://example.com/file", NavigationKind::Refused, Refuse, Refuse},
      {"smb://server/share", NavigationKind::Refused, Refuse, Refuse},
      {"file:///etc/passwd", NavigationKind::Refused, Refuse, Refuse},
      {"javascript:alert(1)", NavigationKind::Refused, Refuse, Refuse},
      {"web+unknown:thing", NavigationKind::Refused, Refuse, Refuse},
      {"tel:+4412345", NavigationKind::Refused, Refuse, Refuse},
      {"quorin-builtin:close", NavigationKind::Refused, Refuse, Refuse},
      {"https://", NavigationKind::Refused, Refuse, Refuse},
      {"not an address", NavigationKind::Refused, Refuse, Refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_navigation(c.address), c.kind) << c.address;
    EXPECT_EQ(decide_top_level_navigation(c.address, true), c.asked_by_user_in_app) << c.address;
    EXPECT_EQ(decide_top_level_navigation(c.address, false), c.otherwise) << c.address;
  }
}

TEST(LinkPolicy, OneUserActivationOpensOneAddressOutside) {
  OpeningAllowance allowance;
  EXPECT_EQ(spend_opening(NewWindowVerdict::Open, allowance), NewWindowVerdict::AlreadyOpened)
      << "nothing before the user's first activation";
  allowance.user_activated();
  EXPECT_EQ(spend_opening(NewWindowVerdict::RefusedRequester, allowance), NewWindowVerdict::RefusedRequester)
      << "a refused request leaves the allowance to the app";
  EXPECT_EQ(spend_opening(NewWindowVerdict::Open, allowance), NewWindowVerdict::Open);
  for (int i = 0; i < 49; ++i) {
    EXPECT_EQ(spend_opening(NewWindowVerdict::Open, allowance), NewWindowVerdict::AlreadyOpened);
  }
  // Activations do not add up: two presses without an opening still allow one.
  allowance.user_activated();
  allowance.user_activated();
  EXPECT_TRUE(allowance.take());
  EXPECT_FALSE(allowance.take());
  EXPECT_FALSE(refusal_reason(NewWindowVerdict::AlreadyOpened).empty());
}

TEST(LinkPolicy, LocationLabelNamesTheHost) {
  struct Case {
    const char* address;
    const char* label;
  };
  const Case cases[] = {
      {"https://login.example.com/authorize?client=1", "login.example.com"},
      {"http://127.0.0.1:3000/agent.html", "127.0.0.1:3000"},
      {"https://example.com:443/", "example.com"},
      // A host is shown as the ASCII the network sees, so a look-alike
      // Unicode name cannot pass for another.
      {"https://xn--bcher-kva.example/", "xn--bcher-kva.example"},
      {"https://b\u00fccher.example/", "xn--bcher-kva.example"},
      {"https://\u0430pple.com/", "xn--pple-43d.com"},
      {"about:blank", "about:"},
      {"data:text/html,x", "data:"},
  };
  for (const auto& c : cases) EXPECT_EQ(location_label(c.address), c.label) << c.address;
}

TEST(LinkPolicy, AnActivationServesOneRequestForItsExactAddressWhileFresh) {
  UserActivations log;
  log.record("https://example.com/a", false, 0);
  EXPECT_FALSE(log.take("https://example.com/a", true, 1)) << "a link into a frame or a new window never moves the top-level page";
  EXPECT_FALSE(log.take("https://example.com/a#x", false, 1));
  EXPECT_FALSE(log.take("https://example.com/", false, 1));
  EXPECT_TRUE(log.take("https://example.com/a", false, 1));
  EXPECT_FALSE(log.take("https://example.com/a", false, 2)) << "used once";

  log.record("https://example.com/b", true, 0);
  EXPECT_FALSE(log.take("https://example.com/b", true, UserActivations::kLifetimeUs + 1)) << "expired";

  // A page that clicks through many links cannot keep old records alive.
  log.record("https://example.com/old", true, 10);
  for (int i = 0; i < static_cast<int>(UserActivations::kMaxRecords); ++i) {
    log.record("https://example.com/" + std::to_string(i), true, 10);
  }
  EXPECT_FALSE(log.take("https://example.com/old", true, 11));
  EXPECT_TRUE(log.take("https://example.com/15", true, 11));
}

}  // namespace
}  // namespace quorin::links
