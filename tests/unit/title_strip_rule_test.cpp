#include "shell/title_strip_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorin {
namespace {

using Change = TitleStripRule::Change;
using Decision = TitleStripRule::Decision;

struct Commit {
  const char* address;
  bool admitted;
  bool shell_page;
  Decision decision;
};

const Decision unchanged{};
const Decision hide{Change::Hide, {}};
Decision show(std::string label) { return {Change::Show, std::move(label)}; }

TEST(TitleStripRule, ShownWhileTheCommittedDocumentIsOutsideTheTable) {
  struct Case {
    const char* name;
    std::vector<Commit> commits;
  };
  const Case cases[] = {
      {"the app's pages never show it",
       {{"https://app.example/", true, false, unchanged}, {"https://app.example/inbox", true, false, unchanged}}},
      {"a foreign page shows its host, and the app's next page hides it",
       {{"https://app.example/", true, false, unchanged},
        {"https://sso.example/login?next=/", false, false, show("sso.example")},
        {"https://app.example/", true, false, hide}}},
      {"each foreign page names its own host, port included",
       {{"https://sso.example/", false, false, show("sso.example")},
        {"http://idp.example:8443/step", false, false, show("idp.example:8443")}}},
      {"the built-in pages have their own buttons",
       {{"https://sso.example/", false, false, show("sso.example")},
        {"quorin-builtin:offline", false, true, hide},
        {"quorin-builtin:offline", false, true, unchanged}}},
      {"a foreign page after the built-in page shows it again",
       {{"quorin-builtin:crashed", false, true, unchanged}, {"https://cdn.example/", false, false, show("cdn.example")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TitleStripRule rule;
    bool shown = false;
    for (const auto& commit : c.commits) {
      const Decision decision = rule.document_committed(commit.address, commit.admitted, commit.shell_page);
      EXPECT_EQ(decision.change, commit.decision.change) << commit.address;
      EXPECT_EQ(decision.label, commit.decision.label) << commit.address;
      if (decision.change != Change::Unchanged) shown = decision.change == Change::Show;
      EXPECT_EQ(rule.shown(), shown) << commit.address;
    }
  }
}

// An app's page that turns out to have no title bar of its own (a portal's
// sign-in page on the app's address, a server's error page) gets the strip
// once it is drawn; one that has, or another document's late word, does not.
TEST(TitleStripRule, AnAppPageWithoutATitleBarGetsTheStrip) {
  TitleStripRule rule;
  const std::string app = "https://app.example/";
  EXPECT_EQ(rule.document_committed(app, true, false), unchanged);
  EXPECT_EQ(rule.page_shown(app, true), unchanged);
  EXPECT_EQ(rule.page_shown("https://app.example/before", false), unchanged) << "another document's report";
  EXPECT_EQ(rule.page_shown(app, false), show("app.example"));
  EXPECT_EQ(rule.page_shown(app, false), unchanged);
  // A title bar a script builds late takes the strip away again.
  EXPECT_EQ(rule.page_shown(app, true), hide);
  EXPECT_TRUE(rule.document_committed(app, true, false) == unchanged);
  EXPECT_EQ(rule.page_shown(app, false), show("app.example"));
  // The next page of the app starts without it.
  EXPECT_EQ(rule.document_committed("https://app.example/inbox", true, false), hide);
  // A foreign page's own report changes nothing: it has the strip anyway;
  // the built-in pages have their own buttons.
  EXPECT_EQ(rule.document_committed("https://sso.example/", false, false), show("sso.example"));
  EXPECT_EQ(rule.page_shown("https://sso.example/", true), unchanged);
  EXPECT_EQ(rule.document_committed("quorin-builtin:offline", false, true), hide);
  EXPECT_EQ(rule.page_shown("quorin-builtin:offline", false), unchanged);
}

}  // namespace
}  // namespace quorin
