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

}  // namespace
}  // namespace quorin
