#include "shell/window_state.h"

#include <gtest/gtest.h>

#include "config/app_context.h"
#include "shell/bridge.h"
#include "support/stub_window.h"

namespace {

using quorin::WindowState;
using quorin::WindowStateWatch;

struct Asker {
  std::vector<nlohmann::json> answers;
  WindowStateWatch::Answer answer() {
    return [this](const nlohmann::json& state) { answers.push_back(state); };
  }
};

nlohmann::json state_json(bool maximized, bool minimized, bool fullscreen, bool focused, std::uint64_t serial) {
  return {{"maximized", maximized},   {"minimized", minimized}, {"fullscreen", fullscreen},
          {"focused", focused},       {"serial", serial}};
}

// An asker that has seen the latest change waits for the next one; one that
// has not is answered at once, so no change between two asks is ever missed.
TEST(WindowStateWatch, AnAskerHearsEachChangeAfterTheOneItHasSeen) {
  WindowStateWatch watch;
  Asker now, waiting, late, behind;
  watch.ask(std::nullopt, now.answer());
  EXPECT_EQ(now.answers, std::vector{state_json(false, false, false, false, 0)});

  watch.ask(0, waiting.answer());
  watch.report({});  // nothing changed: nobody is answered
  EXPECT_TRUE(waiting.answers.empty());

  watch.report({.maximized = true, .focused = true});
  EXPECT_EQ(waiting.answers, std::vector{state_json(true, false, false, true, 1)});

  // Asking again right after an answer waits for the change after it.
  watch.ask(1, late.answer());
  watch.ask(0, behind.answer());
  EXPECT_TRUE(late.answers.empty());
  EXPECT_EQ(behind.answers, std::vector{state_json(true, false, false, true, 1)});
  watch.report({.minimized = true});
  EXPECT_EQ(late.answers, std::vector{state_json(false, true, false, false, 2)});
  EXPECT_EQ(waiting.answers.size(), 1u) << "each ask is answered once";
}

TEST(WindowStateWatch, AskersThatNeverHearBackCannotPileUp) {
  WindowStateWatch watch;
  std::vector<Asker> askers(WindowStateWatch::kMaxWaiting + 2);
  for (Asker& asker : askers) watch.ask(0, asker.answer());
  // The two that waited longest were answered with the state as it was.
  EXPECT_EQ(askers[0].answers, std::vector{state_json(false, false, false, false, 0)});
  EXPECT_EQ(askers[1].answers.size(), 1u);
  EXPECT_TRUE(askers[2].answers.empty());
  watch.report({.fullscreen = true});
  for (const Asker& asker : askers) EXPECT_EQ(asker.answers.size(), 1u);
  EXPECT_EQ(askers.back().answers[0], state_json(false, false, true, false, 1));
}

class WatchedWindow : public quorin_test::StubWindow {
 public:
  using StubWindow::StubWindow;
  WindowStateWatch* state_watch() override { return &watch; }
  WindowStateWatch watch;
};

// Through the bridge: admitted as the window commands are, and only the
// top-level document may wait, since a frame can be replaced by a document
// that is not the app's before the answer comes.
TEST(WindowStateCommand, AnsweredForAdmittedDocumentsOnlyAndWaitsOnlyForTheTopLevel) {
  auto context = quorin::app_context();
  ASSERT_TRUE(context) << context.error().message;
  using quorin::bridge::ArgumentForm;
  const std::string command(quorin::kWindowStateCommand);
  struct Case {
    const char* what;
    std::string page;
    bool top_level;
    std::string arguments;
    bool with_watch;
    std::vector<nlohmann::json> before_change;  // reply values
    std::vector<nlohmann::json> after_change;
  };
  const auto initial = state_json(false, false, false, false, 0);
  const auto changed = state_json(true, false, false, false, 1);
  const std::string admitted = "http://localhost:3000/app";
  const std::vector<Case> cases = {
      {"state now", admitted, true, "", true, {initial}, {initial}},
      {"the next change", admitted, true, R"({"after":0})", true, {}, {changed}},
      {"an old change: now", admitted, true, R"({"after":7})", true, {initial}, {initial}},
      {"arguments that are not a change's number: now", admitted, true, R"({"after":"0"})", true, {initial},
       {initial}},
      {"a frame never waits", admitted, false, R"({"after":0})", true, {initial}, {initial}},
      {"a foreign page", "http://127.0.0.1:3000/", true, R"({"after":0})", true,
       {"Command plugin:window|state not allowed by ACL"}, {"Command plugin:window|state not allowed by ACL"}},
      {"a window that reports no state", admitted, true, "", false, {"Command plugin:window|state not found"},
       {"Command plugin:window|state not found"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WatchedWindow watched("main");
    quorin_test::StubWindow plain("main");
    quorin::Window& window = c.with_watch ? static_cast<quorin::Window&>(watched) : plain;
    quorin::AccessCache cache(context->access_table, "main", "main");
    std::vector<nlohmann::json> replies;
    quorin::bridge::answer_call(
        *context, nullptr, &window, "main",
        cache.decide(command, quorin::CallOrigin{quorin::CallOrigin::Kind::Remote, c.page}),
        {command, 1, 2, c.arguments.empty() ? ArgumentForm::None : ArgumentForm::JsonText, c.arguments, c.top_level},
        [&](std::string reply) { replies.push_back(nlohmann::json::parse(reply)["value"]); });
    EXPECT_EQ(replies, c.before_change);
    watched.watch.report({.maximized = true});
    EXPECT_EQ(replies, c.after_change);
  }
}

}  // namespace
