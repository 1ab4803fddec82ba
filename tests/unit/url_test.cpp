// What the web-platform-tests data leaves out: raw bytes that are not UTF-8, the round trip of
// every serialised URL, and the state-override runs that URL Pattern canonicalisation makes.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/url/url.h"
#include "support/wpt_data.h"

namespace {

using quorin::url::parse;
using quorin::url::parse_with_override;
using quorin::url::State;
using quorin::url::Url;

TEST(UrlParse, InvalidUtf8BecomesReplacementCharacter) {
  struct Case {
    std::string input;
    std::optional<std::string> href;  // nullopt: parsing fails
  };
  const std::vector<Case> cases = {
      {"https://h/\xFF", "https://h/%EF%BF%BD"},
      {"https://h/?\xE2\x82", "https://h/?%EF%BF%BD"},               // truncated sequence
      {"https://h/#\xED\xA0\x80", "https://h/#%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // encoded surrogate
      {"https://h/\xC3\xA9\xC3", "https://h/%C3%A9%EF%BF%BD"},
      {"https://u\x80@h/", "https://u%EF%BF%BD@h/"},
      {"sc:\xF0\x9F\x98", "sc:%EF%BF%BD"},
      {"sc://\xF5/", "sc://%EF%BF%BD/"},
      {"https://%FF/", std::nullopt},   // decodes to U+FFFD, which no domain may hold
      {"https://\xC0\xAF/", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto url = parse(c.input);
    ASSERT_EQ(url.has_value(), c.href.has_value()) << c.input;
    if (url) {
      EXPECT_EQ(url->href(), *c.href) << c.input;
    }
  }
}

TEST(UrlParse, BaseGivenAsRecordOrText) {
  const auto base = parse("https://user:pw@example.com:8080/a/b?q#f");
  ASSERT_TRUE(base);
  const auto from_record = parse("../c?x", &*base);
  const auto from_text = parse("../c?x", "https://user:pw@example.com:8080/a/b?q#f");
  ASSERT_TRUE(from_record);
  ASSERT_TRUE(from_text);
  EXPECT_EQ(from_record->href(), "https://user:pw@example.com:8080/c?x");
  EXPECT_EQ(from_text->href(), from_record->href());
  EXPECT_FALSE(parse("a", "not a base"));
}

TEST(UrlSetters, UsernameAndPasswordUseTheUserinfoSet) {
  Url url;  // as URL Pattern runs them: on a blank record
  quorin::url::set_username(url, "a b:c@d");
  quorin::url::set_password(url, "\xE2\x80\xBD/\xFF");
  EXPECT_EQ(url.username, "a%20b%3Ac%40d");
  EXPECT_EQ(url.password, "%E2%80%BD%2F%EF%BF%BD");
}

// Serialising is idempotent: a URL read back from its own href serialises to the same text.
TEST(UrlParse, HrefRoundTripsOverTheConformanceData) {
  const auto data = nlohmann::json::parse(
      quorin_test::read_wpt_json_text(std::string(QUORIN_TEST_DATA_DIR) + "/wpt/urltestdata.json"));
  int checked = 0;
  for (const auto& entry : data) {
    if (!entry.is_object() || entry.value("failure", false)) continue;
    const auto input = entry["input"].get<std::string>();
    const auto url = entry["base"].is_string() ? parse(input, entry["base"].get<std::string>()) : parse(input);
    if (!url) continue;  // reported by the conformance suite
    const std::string href = url->href();
    const auto again = parse(href);
    ASSERT_TRUE(again) << href;
    EXPECT_EQ(again->href(), href);
    ++checked;
  }
  EXPECT_GT(checked, 500);
}

// URL Pattern canonicalises each component by running the parser on a blank (or nearly blank)
// record with a state override, exactly as the URL setters do.
struct OverrideCase {
  const char* name;
  const char* scheme;  // the record's scheme before the run
  State state;
  const char* input;
  bool succeeds;
  const char* expected;  // the component that the run sets, as the matching getter shows it
};

std::string component(const Url& url, State state) {
  switch (state) {
    case State::SchemeStart: return url.scheme;
    case State::Hostname: return url.hostname();
    case State::Port: return url.port_string();
    case State::PathStart:
    case State::OpaquePath: return url.pathname();
    case State::Query: return url.query.value_or("<null>");
    case State::Fragment: return url.fragment.value_or("<null>");
    default: return url.href();
  }
}

class UrlStateOverride : public testing::TestWithParam<OverrideCase> {};

TEST_P(UrlStateOverride, SetsOneComponent) {
  const auto& c = GetParam();
  Url url;
  url.scheme = c.scheme;
  if (c.state == State::OpaquePath) {
    url.has_opaque_path = true;
    url.path = {""};
  }
  if (c.state == State::Query) url.query = "";
  if (c.state == State::Fragment) url.fragment = "";
  const auto result = parse_with_override(c.input, url, c.state);
  ASSERT_EQ(result.has_value(), c.succeeds);
  if (c.succeeds) {
    EXPECT_EQ(component(url, c.state), c.expected);
  }
}

const OverrideCase kOverrideCases[] = {
    {"SchemeLowerCased", "foo", State::SchemeStart, "BAR:", true, "bar"},
    {"SchemeInvalid", "foo", State::SchemeStart, "1ab:", false, ""},
    {"SchemeSpecialToOtherIsIgnored", "https", State::SchemeStart, "foo:", true, "https"},
    {"SchemeOtherToSpecialIsIgnored", "foo", State::SchemeStart, "https:", true, "foo"},
    {"HostnameLowerCased", "https", State::Hostname, "EXample.COM", true, "example.com"},
    {"HostnameStopsAtPath", "https", State::Hostname, "example.com/x", true, "example.com"},
    {"HostnameWithPortFails", "https", State::Hostname, "example.com:8080", false, ""},
    {"HostnameForbiddenCodePoint", "https", State::Hostname, "exa<mple", false, ""},
    {"HostnameOpaqueKeepsCase", "", State::Hostname, "EXample", true, "EXample"},
    {"HostnameIpv4", "https", State::Hostname, "0x7f.1", true, "127.0.0.1"},
    {"HostnameIpv6", "", State::Hostname, "[0:0::1]", true, "[::1]"},
    {"HostnameEmptySpecialFails", "https", State::Hostname, "", false, ""},
    {"PortKept", "https", State::Port, "8080", true, "8080"},
    {"PortDefaultDropped", "https", State::Port, "443", true, ""},
    {"PortTrailingTextIgnored", "http", State::Port, "81abc", true, "81"},
    {"PortWithoutDigitsFails", "http", State::Port, "abc", false, ""},
    {"PortOutOfRangeFails", "http", State::Port, "65536", false, ""},
    {"PortNoSchemeKeepsAny", "", State::Port, "443", true, "443"},
    {"PathStartSpecialResolvesDots", "https", State::PathStart, "/a/./b/../c", true, "/a/c"},
    {"PathStartBackslashInSpecial", "https", State::PathStart, "\\a\\b", true, "/a/b"},
    {"PathStartEncodes", "https", State::PathStart, "/a b?c#d", true, "/a%20b%3Fc%23d"},
    {"PathStartNonSpecialRelative", "", State::PathStart, "a/../b", true, "/b"},
    {"PathStartEmptyWithoutHost", "", State::PathStart, "", true, "/"},
    {"OpaquePathKeepsSpaces", "", State::OpaquePath, "a b", true, "a b"},
    {"OpaquePathEncodesControls", "", State::OpaquePath, "\x01\xC3\xA9", true, "%01%C3%A9"},
    {"QuerySpecialEncodesApostrophe", "https", State::Query, "a b'#c", true, "a%20b%27%23c"},
    {"QueryNonSpecialKeepsApostrophe", "", State::Query, "a'", true, "a'"},
    {"FragmentEncodes", "https", State::Fragment, "a b`#c", true, "a%20b%60#c"},
    {"TabsAndNewlinesRemoved", "https", State::Fragment, "a\tb\nc", true, "abc"},
    {"LeadingSpaceKeptWhenOverriding", "https", State::Fragment, " a", true, "%20a"},
};

INSTANTIATE_TEST_SUITE_P(Cases, UrlStateOverride, testing::ValuesIn(kOverrideCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UrlStateOverride, SchemeChangeDropsTheNewDefaultPort) {
  auto url = parse("http://example.com:443/");
  ASSERT_TRUE(url);
  ASSERT_TRUE(parse_with_override("https:", *url, State::SchemeStart));
  EXPECT_EQ(url->href(), "https://example.com/");
}

TEST(UrlStateOverride, HostOnFileUrlGoesThroughFileHost) {
  auto url = parse("file:///tmp/x");
  ASSERT_TRUE(url);
  ASSERT_TRUE(parse_with_override("localhost", *url, State::Hostname));
  EXPECT_EQ(url->href(), "file:///tmp/x");
  ASSERT_TRUE(parse_with_override("server", *url, State::Hostname));
  EXPECT_EQ(url->href(), "file://server/tmp/x");
}

}  // namespace
