// Behaviour beyond the web-platform-tests data: what the regex engine is and
// is not trusted with, the hand matcher's agreement with the generated
// expression, and inputs large enough to hurt a recursive matcher.
#include "base/urlpattern/urlpattern.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/url/url.h"
#include "base/urlpattern/pattern_string.h"

namespace {

using quorin::urlpattern::UrlPattern;
using quorin::urlpattern::UrlPatternInit;
using Groups = std::vector<std::optional<std::string>>;

constexpr std::string_view kEngineRefusal = "not supported by the matching engine";
constexpr std::string_view kSyntaxError = "invalid regular expression";

UrlPatternInit pathname(std::string p) {
  UrlPatternInit init;
  init.pathname = std::move(p);
  return init;
}
UrlPatternInit search(std::string s) {
  UrlPatternInit init;
  init.search = std::move(s);
  return init;
}

std::string nested_groups(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "(?:";
  text += 'a';
  for (int i = 0; i < depth; ++i) text += ')';
  return text;
}

std::string repeated(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(UrlPatternRegexp, RefusedAtConstruction) {
  struct Case {
    UrlPatternInit init;
    std::string_view reason;
  };
  const Case cases[] = {
      {pathname("/(b(?<=b)c)"), kEngineRefusal},   // lookbehind
      {pathname("/(b(?<!a)c)"), kEngineRefusal},
      {pathname("/(\\p{L}+)"), kEngineRefusal},     // Unicode property escape
      {pathname("/:a(x)(\\1)"), kEngineRefusal},    // backreference
      {pathname("/(\\k<n>)"), kEngineRefusal},
      {pathname("/([[a-z]--a])"), kEngineRefusal},  // set operations of the v flag
      {pathname("/([\\d&&[0-1]])"), kEngineRefusal},
      {pathname("/(\\u00e9)"), kEngineRefusal},     // non-ASCII: std::regex matches bytes
      {pathname("/(\\u{1F600})"), kEngineRefusal},
      {pathname("/(b(?i:a))"), kEngineRefusal},    // modifier groups
      {pathname("/((?:a*)*)"), kEngineRefusal},     // repeated nullable atom
      {search("(a*)?"), kEngineRefusal},            // optional group that can match nothing
      {search("(.*)+"), kEngineRefusal},
      {pathname("/(a{1001})"), kEngineRefusal},
      {pathname("/(" + nested_groups(40) + ")"), kEngineRefusal},  // deep recursion in any reader
      {pathname("/(" + std::string(600, 'a') + ")"), kEngineRefusal},
      {pathname(repeated("{a}?", 300)), kEngineRefusal},  // one part each
      {pathname("/(\\m)"), kSyntaxError},           // identity escape outside the v-flag set
      {pathname("/([a-])"), kSyntaxError},          // unescaped '-' in a v-flag class
      {pathname("/([^/]+)"), kSyntaxError},         // and unescaped '/'
      {pathname("/([(])"), {}},                     // '(' not followed by '?' stops the tokenizer
      {pathname("/(?<x>a)"), {}},                  // nor may a regexp start with '?'
      {pathname("/(a{)"), kSyntaxError},
      {pathname("/(a})"), kSyntaxError},
      {pathname("/((?=a)*)"), kSyntaxError},
      {pathname("/([b-a])"), kSyntaxError},
      {pathname("/(a{3,2})"), kSyntaxError},
      {pathname("/(\\c1)"), kSyntaxError},
      {pathname("/((?R))"), kSyntaxError},
      {pathname("/([a&&b])"), kEngineRefusal},
      {pathname("/([a!!b])"), kSyntaxError},
  };
  for (const auto& c : cases) {
    auto pattern = UrlPattern::create(c.init);
    ASSERT_FALSE(pattern) << *c.init.pathname.or_else([&] { return c.init.search; });
    if (!c.reason.empty()) {
      EXPECT_NE(pattern.error().message.find(c.reason), std::string::npos) << pattern.error().message;
    }
  }
}

TEST(UrlPatternRegexp, HonouredExactly) {
  struct Case {
    std::string pattern;
    std::string path;
    std::optional<std::vector<std::optional<std::string>>> groups;  // nullopt: no match
  };
  const Case cases[] = {
      {"/:id(\\d+)", "/42", {{"42"}}},
      {"/:id(\\d+)", "/4x", std::nullopt},
      {"/(a|b)+", "/a/b/b/a", {{"a/b/b/a"}}},
      {"/(a|b)+", "/abba", std::nullopt},
      {"/((?<x>a)b)", "/ab", {{"ab"}}},
      {"/([a-c]{2,3}?)/(.*)", "/abc/z", {{"abc", "z"}}},
      {"/([^\\/]+)/:rest(.*)", "/x/y/z", {{"x", "y/z"}}},
      {"/(\\x41\\/)", "/A%2F", std::nullopt},
      {"/((?=a)\\w+)", "/abc", {{"abc"}}},
      {"/((?!a)\\w+)", "/abc", std::nullopt},
      {"/([])", "/a", std::nullopt},
      {"/([^])", "/a", {{"a"}}},
      {"/(\\.)", "/.x", std::nullopt},
      {"/:a(x)?/b", "/b", Groups{std::nullopt}},
      {"/:a(x)?/b", "/x/b", {{"x"}}},
      {"{/:a(x)}?/b", "/b", Groups{std::nullopt}},
  };
  for (const auto& c : cases) {
    auto pattern = UrlPattern::create(pathname(c.pattern));
    ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error().message;
    EXPECT_TRUE(pattern->has_regexp_groups()) << c.pattern;
    auto result = pattern->exec(pathname(c.path));
    ASSERT_TRUE(result) << c.pattern << ": " << result.error().message;
    ASSERT_EQ(result->has_value(), c.groups.has_value()) << c.pattern << " ~ " << c.path;
    if (!c.groups) continue;
    std::vector<std::optional<std::string>> got;
    for (const auto& [name, value] : (*result)->pathname.groups) got.push_back(value);
    EXPECT_EQ(got, *c.groups) << c.pattern << " ~ " << c.path;
  }
}

// The hand matcher must give what the standard's generated expression gives;
// std::regex serves as the reference here on ASCII inputs.
TEST(UrlPatternHandMatcher, AgreesWithTheGeneratedExpression) {
  const char* patterns[] = {"/foo",        "/:a",         "/:a/:b",      "/*",          "/:a/*",
                            "/*/:a",       "/:a?",        "/foo/:bar?/baz", "/*.:ext",  "/:a-:b",
                            "/{x:a}?y",    "/{:a.}?:b",   "/a*b*c",      "{/:a}?{/*}?", "/:a(.*)"};
  const char* inputs[] = {"/",       "/foo",      "/foo/bar/baz", "/foo/baz", "/x.y.z", "/a-b-c",
                          "/xay",    "/y",        "/abc",         "/aXbYbZc", "/a/b",   "//",
                          "/x/y/z/", "/file.tar.gz", "",          "/a.b"};
  const quorin::urlpattern::detail::EncodingCallback identity = [](std::string_view v) {
    return quorin::Result<std::string>(std::string(v));
  };
  for (const char* text : patterns) {
    auto pattern = UrlPattern::create(pathname(text));
    ASSERT_TRUE(pattern) << text;
    auto parts = quorin::urlpattern::detail::parse_pattern_string(
        pattern->pathname(), quorin::urlpattern::detail::kPathnameOptions, identity);
    ASSERT_TRUE(parts) << text;
    auto [source, names] =
        quorin::urlpattern::detail::generate_regular_expression(*parts, quorin::urlpattern::detail::kPathnameOptions);
    std::regex reference(source, std::regex::ECMAScript);
    for (const char* input : inputs) {
      auto result = pattern->exec(pathname(input));
      ASSERT_TRUE(result);
      std::smatch m;
      std::string subject = input;
      bool expected = std::regex_search(subject, m, reference);
      ASSERT_EQ(result->has_value(), expected) << text << " ~ " << input;
      if (!expected) continue;
      const auto& groups = (*result)->pathname.groups;
      ASSERT_EQ(groups.size(), names.size());
      for (std::size_t i = 0; i < names.size(); ++i) {
        std::optional<std::string> want;
        if (m[i + 1].matched) want = m[i + 1].str();
        EXPECT_EQ(groups[i].second, want) << text << " ~ " << input << " group " << names[i];
      }
    }
  }
}

// Every input up to five characters over a small alphabet, against patterns
// made of wildcards, in components with a delimiter (pathname "/", hostname
// ".") and without one (hash). Inputs that canonicalise to other text are
// left out: the reference sees the text the matcher sees.
TEST(UrlPatternHandMatcher, AgreesOnEveryShortInput) {
  using quorin::urlpattern::detail::PatternOptions;
  struct Component {
    std::optional<std::string> UrlPatternInit::*field;
    const std::string& (UrlPattern::*pattern_string)() const;
    quorin::urlpattern::ComponentResult quorin::urlpattern::Result::*result;
    const PatternOptions& options;
    std::string alphabet;
    std::vector<std::string> patterns;
  };
  const Component components[] = {
      {&UrlPatternInit::pathname, &UrlPattern::pathname, &quorin::urlpattern::Result::pathname,
       quorin::urlpattern::detail::kPathnameOptions, "ab/.",
       {"/*a*b", "/*/*", "/:x*", "/*.*", "/:a/:b*", "/*a*b*", "{/*}?a*", "/:a?*", "/*a:b", "*b*a*", "/a{/b}?*",
        "{/a}?{/b}?*"}},
      {&UrlPatternInit::hostname, &UrlPattern::hostname, &quorin::urlpattern::Result::hostname,
       quorin::urlpattern::detail::kHostnameOptions, "ab.",
       {"*.*.b", ":x.*", "*a*", "{*.}?a", "*.:y", ":x.:y?*", "{a.}?*", "*{.b}?"}},
      {&UrlPatternInit::hash, &UrlPattern::hash, &quorin::urlpattern::Result::hash,
       quorin::urlpattern::detail::kDefaultOptions, "ab/",
       {"*a*b", ":x*", "*:y", "{*a}?*", "*a*a*", "{ab}?*{b}?"}},
  };
  const quorin::urlpattern::detail::EncodingCallback identity = [](std::string_view v) {
    return quorin::Result<std::string>(std::string(v));
  };
  for (const Component& component : components) {
    UrlPatternInit everything;
    everything.*component.field = "*";
    const auto canonical = UrlPattern::create(everything);
    ASSERT_TRUE(canonical);
    std::vector<std::string> inputs = {""};
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      if (inputs[i].size() == 5) continue;
      for (char c : component.alphabet) inputs.push_back(inputs[i] + c);
    }
    for (const std::string& text : component.patterns) {
      UrlPatternInit init;
      init.*component.field = text;
      auto pattern = UrlPattern::create(init);
      ASSERT_TRUE(pattern) << text;
      auto parts = quorin::urlpattern::detail::parse_pattern_string(((*pattern).*component.pattern_string)(),
                                                                    component.options, identity);
      ASSERT_TRUE(parts) << text;
      auto [source, names] = quorin::urlpattern::detail::generate_regular_expression(*parts, component.options);
      // "[^]" (any code point) is spelled "[\s\S]" for std::regex.
      for (std::size_t at; (at = source.find("[^]")) != std::string::npos;) source.replace(at, 3, "[\\s\\S]");
      const std::regex reference(source, std::regex::ECMAScript);
      for (const std::string& input : inputs) {
        UrlPatternInit subject;
        subject.*component.field = input;
        const auto seen = canonical->exec(subject);
        if (!seen || !*seen || ((**seen).*component.result).input != input) continue;
        const auto result = pattern->exec(subject);
        ASSERT_TRUE(result) << text << " ~ " << input;
        std::smatch m;
        const bool expected = std::regex_search(input, m, reference);
        ASSERT_EQ(result->has_value(), expected) << text << " ~ " << input;
        EXPECT_EQ(*pattern->test(subject), expected) << text << " ~ " << input;
        if (!expected) continue;
        const auto& groups = ((**result).*component.result).groups;
        ASSERT_EQ(groups.size(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
          std::optional<std::string> want;
          if (m[i + 1].matched) want = m[i + 1].str();
          EXPECT_EQ(groups[i].second, want) << text << " ~ " << input << " group " << names[i];
        }
      }
    }
  }
}

// Matching a parsed URL record is the same as matching its text.
TEST(UrlPatternApi, ParsedUrlMatchesLikeItsText) {
  const char* patterns[] = {"https://example.com",      "https://example.com/*?q=1", "http{s}?://*.example.com/:p",
                            "https://:user@example.com/*", "*://*:8080/*",           "data\\:*",
                            "https://example.com/:id(\\d+)#*"};
  const char* urls[] = {"https://example.com/",      "https://EXAMPLE.com/a?q=1",  "http://a.example.com/x",
                        "https://u:p@example.com/a", "ftp://h:8080/f",             "data:text/plain,x",
                        "https://example.com/42#f",  "https://example.com:444/"};
  for (const char* text : patterns) {
    auto pattern = UrlPattern::create(text, std::string_view("https://base.example/"));
    ASSERT_TRUE(pattern) << text << ": " << pattern.error().message;
    for (const char* address : urls) {
      auto parsed = quorin::url::parse(address);
      ASSERT_TRUE(parsed) << address;
      auto by_text = pattern->test(std::string(address));
      auto by_record = pattern->test(*parsed);
      ASSERT_TRUE(by_text && by_record) << text << " ~ " << address;
      EXPECT_EQ(*by_text, *by_record) << text << " ~ " << address;
    }
  }
}

TEST(UrlPatternLimits, LongInputsNeverReachARecursiveMatcher) {
  std::string long_path = "/" + std::string(200000, 'a') + "/b";
  auto wildcard = UrlPattern::create(pathname("/*/:last"));
  ASSERT_TRUE(wildcard);
  auto matched = wildcard->exec(pathname(long_path));
  ASSERT_TRUE(matched);
  ASSERT_TRUE(matched->has_value());
  EXPECT_EQ((*matched)->pathname.groups[1].second, "b");

  // Two wildcards, where every start of the first leaves many ends to try.
  auto two = UrlPattern::create(pathname("/*a*b"));
  ASSERT_TRUE(two);
  const std::string no_b = "/" + std::string(200000, 'a');
  EXPECT_EQ(two->test(pathname(no_b)), false);
  auto found = two->exec(pathname(no_b + "b"));
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ((*found)->pathname.groups[0].second, std::string(199999, 'a'));
  EXPECT_EQ((*found)->pathname.groups[1].second, "");

  auto regexp = UrlPattern::create(pathname("/:x([a-z\\/]+)"));
  ASSERT_TRUE(regexp);
  auto refused = regexp->test(pathname(long_path));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "input too long for a regular expression component");
  auto short_one = regexp->test(pathname("/abc/def"));
  ASSERT_TRUE(short_one);
  EXPECT_TRUE(*short_one);
}

TEST(UrlPatternConstructorString, Components) {
  struct Case {
    const char* text;
    UrlPatternInit expected;
  };
  auto init = [](std::optional<std::string> protocol, std::optional<std::string> hostname,
                 std::optional<std::string> port, std::optional<std::string> pathname,
                 std::optional<std::string> search = {}, std::optional<std::string> hash = {}) {
    UrlPatternInit i;
    i.protocol = std::move(protocol);
    i.hostname = std::move(hostname);
    i.port = std::move(port);
    i.pathname = std::move(pathname);
    i.search = std::move(search);
    i.hash = std::move(hash);
    return i;
  };
  const Case cases[] = {
      {"http://localhost:3000", init("http", "localhost", "3000", {})},
      {"https://localhost", init("https", "localhost", "", {})},
      {"https://localhost/*", init("https", "localhost", "", "/*")},
      {"https://a.example/?#", init("https", "a.example", "", "/", "", "")},
      {"https://a.example#f", init("https", "a.example", "", "/", "", "f")},
      {"/path?q", init({}, {}, {}, "/path", "q")},
      {"https://[::1]:8080/x", init("https", "[::1]", "8080", "/x")},
  };
  for (const auto& c : cases) {
    auto parsed = quorin::urlpattern::parse_constructor_string(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->protocol, c.expected.protocol) << c.text;
    EXPECT_EQ(parsed->hostname, c.expected.hostname) << c.text;
    EXPECT_EQ(parsed->port, c.expected.port) << c.text;
    EXPECT_EQ(parsed->pathname, c.expected.pathname) << c.text;
    EXPECT_EQ(parsed->search, c.expected.search) << c.text;
    EXPECT_EQ(parsed->hash, c.expected.hash) << c.text;
    EXPECT_FALSE(parsed->username) << c.text;
  }
}

TEST(UrlPatternApi, ErrorsAndCopies) {
  EXPECT_FALSE(UrlPattern::create("/relative"));  // no base URL
  auto with_base = UrlPattern::create("/relative/*", std::string_view("https://example.com/a/b"));
  ASSERT_TRUE(with_base);
  EXPECT_EQ(with_base->hostname(), "example.com");

  auto pattern = UrlPattern::create("https://example.com/:id");
  ASSERT_TRUE(pattern);
  EXPECT_FALSE(pattern->has_regexp_groups());
  EXPECT_FALSE(pattern->test(pathname("/x"), std::string_view("https://example.com")));  // base with a dictionary

  UrlPattern copy = *pattern;
  *pattern = *UrlPattern::create("https://other.example/*");
  auto copied = copy.exec(std::string("https://example.com/42"));
  ASSERT_TRUE(copied && copied->has_value());
  EXPECT_EQ((*copied)->pathname.groups.at(0).first, "id");
  EXPECT_EQ((*copied)->pathname.groups.at(0).second, "42");
  EXPECT_EQ(*pattern->test(std::string("https://example.com/42")), false);
}

TEST(UrlPatternApi, IllFormedTextIsHandled) {
  // Bytes that are not UTF-8 become U+FFFD before tokenizing.
  for (std::string text : {std::string("https://ex\xff.com/*"), std::string("/\xc3"), std::string("\xed\xa0\x80:x")}) {
    auto pattern = UrlPattern::create(text, std::string_view("https://example.com"));
    if (pattern) (void)pattern->test(std::string("https://example.com/\xff"));
  }
}

}  // namespace
