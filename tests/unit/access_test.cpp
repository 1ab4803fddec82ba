#include "shell/access.h"

#include <map>

#include <gtest/gtest.h>

#include "config/access_table.h"
#include "config/build_settings.h"

namespace {

using quorin::CallOrigin;

struct AccessCase {
  const char* what;
  std::string key;
  std::string window;
  CallOrigin origin;
  // -1: refused; otherwise the number of entries that admit the call.
  int admitted;
};

CallOrigin remote(std::string url) { return CallOrigin{CallOrigin::Kind::Remote, std::move(url)}; }
CallOrigin local() { return CallOrigin{CallOrigin::Kind::Local, ""}; }

const std::string kProduction(quorin::build::kProductionOrigin);
const std::string kProductionHost = kProduction.substr(std::string("https://").size());
const std::string kDevHost(quorin::build::kLocalDevHost);
constexpr int kRefused = -1;

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return s;
}

TEST(DecideAccess, Table) {
  auto table = quorin::build_access_table();
  ASSERT_TRUE(table) << table.error().message;
  const std::vector<std::string> granted = {"plugin:app|version", "desktop_window_minimize",
                                            "desktop_window_toggle_maximize", "desktop_window_close",
                                            "install_desktop_update"};
  std::vector<AccessCase> cases;
  for (const std::string& key : granted) {
    // Both forms of the origin's entries admit every path, query and fragment.
    cases.push_back({"production root", key, "main", remote(kProduction + "/"), 2});
    cases.push_back({"production deep", key, "main", remote(kProduction + "/a/b?x=1&y#frag"), 2});
  }
  const std::string key = "install_desktop_update";
  const AccessCase more[] = {
      {"production without a slash", key, "main", remote(kProduction), 2},
      {"production over http", key, "main", remote("http://" + kProductionHost + "/"), kRefused},
      {"production with a port", key, "main", remote(kProduction + ":8443/"), kRefused},
      {"production with its default port", key, "main", remote(kProduction + ":443/x"), 2},
      {"production host in capitals", key, "main", remote("https://" + upper(kProductionHost) + "/"), 2},
      {"userinfo naming the production host", key, "main",
       remote("https://" + kProductionHost + "@evil.example/"), kRefused},
      {"userinfo on the production host", key, "main", remote("https://user:pw@" + kProductionHost + "/"), 2},
      {"subdomain of production", key, "main", remote("https://x." + kProductionHost + "/"), kRefused},
      {"production host as a suffix", key, "main", remote("https://" + kProductionHost + ".evil.example/"),
       kRefused},
      {"dev server", key, "main", remote("http://localhost:3000/index.html?a#b"), 2},
      {"dev server root", key, "main", remote("http://localhost:3000"), 2},
      {"dev server other port", key, "main", remote("http://localhost:3001/"), kRefused},
      {"dev server without a port", key, "main", remote("http://localhost/"), kRefused},
      {"dev server by address", key, "main", remote("http://127.0.0.1:3000/"), kRefused},
      {"https loopback", key, "main", remote("https://localhost/any"), 2},
      {"https loopback other port", key, "main", remote("https://localhost:3000/"), kRefused},
      {".local dev host", key, "main", remote("https://" + kDevHost + "/app"), 2},
      {".local dev host over http", key, "main", remote("http://" + kDevHost + "/"), kRefused},
      {"stranger", key, "main", remote("https://evil.example/"), kRefused},
      {"file URL", key, "main", remote("file:///C:/app/index.html"), kRefused},
      {"data URL", key, "main", remote("data:text/html,<p>hi"), kRefused},
      {"about:blank", key, "main", remote("about:blank"), kRefused},
      {"unparsable address", key, "main", remote("not a url"), kRefused},
      {"empty address", key, "main", remote(""), kRefused},
      {"local page", key, "main", local(), 1},
      {"other window", key, "settings", remote(kProduction + "/"), kRefused},
      {"other window, local page", key, "main2", local(), kRefused},
      {"empty window label", key, "", remote(kProduction + "/"), kRefused},
      {"other built-in from production", "plugin:window|close", "main", remote(kProduction + "/"), kRefused},
      {"other built-in from a local page", "plugin:app|name", "main", local(), kRefused},
      {"built-in key differing in case", "plugin:app|Version", "main", remote(kProduction + "/"), kRefused},
      {"unknown bare name from production", "open_calculator", "main", remote(kProduction + "/"), 0},
      {"unknown bare name from a stranger", "open_calculator", "main", remote("https://evil.example/"), 0},
      {"unknown bare name from another window", "open_calculator", "other", local(), 0},
      {"granted name with other case", "Install_Desktop_Update", "main", remote("https://evil.example/"), 0},
  };
  cases.insert(cases.end(), std::begin(more), std::end(more));

  // The bridge asks through a per-web-view cache; a remembered decision must be
  // the decision, whatever was asked before (one cache serves all the cases of
  // a window, each asked cold and again warm).
  std::map<std::string, quorin::AccessCache> caches;
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      auto& cache = caches.try_emplace(c.window, *table, c.window, "main").first->second;
      for (const auto& decision : {quorin::decide_access(*table, c.key, c.window, "main", c.origin),
                                   cache.decide(c.key, c.origin)}) {
        if (c.admitted == kRefused) {
          EXPECT_FALSE(decision) << c.what;
          continue;
        }
        ASSERT_TRUE(decision) << c.what;
        EXPECT_EQ(static_cast<int>(decision->size()), c.admitted) << c.what;
      }
    }
  }
}

TEST(AccessCache, StaysRightPastItsBound) {
  auto table = quorin::build_access_table();
  ASSERT_TRUE(table);
  quorin::AccessCache cache(*table, "main", "main");
  for (std::size_t i = 0; i < 3 * quorin::AccessCache::kMaxAddresses; ++i) {
    const bool admitted = i % 2 == 0;
    const std::string page = (admitted ? kProduction : std::string("https://evil.example")) + "/p" + std::to_string(i);
    EXPECT_EQ(cache.decide("install_desktop_update", remote(page)).has_value(), admitted) << page;
    EXPECT_EQ(cache.decide("install_desktop_update", remote(kProduction + "/")).has_value(), true);
    EXPECT_EQ(cache.decide("plugin:window|close", remote(kProduction + "/")).has_value(), false);
  }
}

TEST(DecideAccess, KeptEntriesAreTheTableEntriesInOrder) {
  auto table = quorin::build_access_table();
  ASSERT_TRUE(table);
  auto decision = quorin::decide_access(*table, "desktop_window_close", "main", "main", remote(kProduction + "/x"));
  ASSERT_TRUE(decision);
  const auto& entries = table->commands.at("desktop_window_close");
  ASSERT_EQ(decision->size(), 2u);
  EXPECT_EQ((*decision)[0], &entries[7]);
  EXPECT_EQ((*decision)[1], &entries[8]);
}

TEST(AccessTable, EveryKeyHasTheNineEntries) {
  auto table = quorin::build_access_table();
  ASSERT_TRUE(table);
  ASSERT_EQ(table->commands.size(), 6u);
  const std::vector<std::string> texts = {
      "http://localhost:3000",       "http://localhost:3000/*",       "https://localhost",
      "https://localhost/*",         "https://" + kDevHost,           "https://" + kDevHost + "/*",
      "https://" + kProductionHost, "https://" + kProductionHost + "/*"};
  for (const auto& [key, entries] : table->commands) {
    ASSERT_EQ(entries.size(), 9u) << key;
    EXPECT_TRUE(std::holds_alternative<quorin::LocalContext>(entries[0].context)) << key;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].windows, std::vector<std::string>{"main"});
      EXPECT_TRUE(entries[i].webviews.empty());
      EXPECT_FALSE(entries[i].scope);
      if (i > 0) {
        EXPECT_EQ(std::get<quorin::RemotePattern>(entries[i].context).text, texts[i - 1]);
      }
    }
  }
}

TEST(RemotePattern, DefaultsAndRefusals) {
  struct Case {
    const char* pattern;
    const char* url;
    bool matches;
  };
  const Case cases[] = {
      {"http://localhost:3000", "http://localhost:3000/any/path?q#f", true},
      {"http://localhost:3000", "http://localhost:3001/", false},
      {"https://localhost", "http://localhost/", false},
      {"https://localhost/", "https://localhost/deep/path?q", true},
      {"https://localhost?", "https://localhost/x?q#f", true},
      {"https://localhost/#", "https://localhost/x?q#f", true},
      {"https://localhost/app", "https://localhost/app?q#f", true},
      {"https://localhost/app", "https://localhost/app/x", false},
      {"https://localhost/a?x=1", "https://localhost/a?x=1#f", true},
      {"https://localhost/a?x=1", "https://localhost/a?x=2", false},
      // "*?" is an optional wildcard, not the start of a query.
      {"https://localhost/*?x=1", "https://localhost/a?x=1", false},
  };
  for (const auto& c : cases) {
    auto pattern = quorin::RemotePattern::compile(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error().message;
    auto matched = pattern->compiled.test(std::string(c.url));
    ASSERT_TRUE(matched) << c.pattern;
    EXPECT_EQ(*matched, c.matches) << c.pattern << " ~ " << c.url;
  }
  for (const char* bad : {"/relative/*", "https://exa mple.com", "https://localhost/(", ""}) {
    auto pattern = quorin::RemotePattern::compile(bad);
    ASSERT_FALSE(pattern) << bad;
    EXPECT_TRUE(pattern.error().message.starts_with(std::string("invalid address pattern \"") + bad + "\": "))
        << pattern.error().message;
  }
}

TEST(AclRefusalText, NamesTheCommandAsSent) {
  EXPECT_EQ(quorin::acl_refusal_text("plugin:window|close"), "Command plugin:window|close not allowed by ACL");
  EXPECT_EQ(quorin::acl_refusal_text(""), "Command  not allowed by ACL");
}

}  // namespace
