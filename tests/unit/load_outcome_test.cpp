/*
 * Checks the rule that turns the end of a page load into a verdict: leave the window to the
 * engine, or show the offline page with a reason and, for server errors, the status. One table
 * drives the first test. Each row is judged for the app's address before and after a page is
 * shown, then again for the two other targets, where the expected verdict is the engine's. The
 * second test checks that the reason texts hold the placeholders they need.
 */
#include "shell/load_outcome.h"

#include <gtest/gtest.h>

namespace quorin {
namespace {

using Kind = LoadEnd::Kind;
using Shows = LoadVerdict::Shows;

// The value-initialised verdict stands for leaving the load to the engine, so changing a member
// default in LoadVerdict changes what these rows compare against.
constexpr LoadVerdict kEngine{};
// Verdicts are compared whole, so a reason without a status must come back with 0: a NoAnswer
// verdict that carried 404 would fail.
LoadVerdict offline(OfflineReason reason, int status = 0) { return {Shows::Offline, reason, status}; }

// Every way a load can end, on the app's address, with and without a page
// already in the window; another site and the shell's own pages are never
// replaced by the offline page.
TEST(LoadOutcome, OneRuleForEveryEngine) {
  struct Case {
    const char* what;
    LoadEnd end;
    LoadVerdict first_load;  // nothing of the app's shown yet
    LoadVerdict later_load;  // the window shows a page
  };
  // The two columns differ only for HandedOut, RefusedAddress and Download: these bring no page,
  // so an empty window needs the offline page while a window with a page keeps it.
  const Case cases[] = {
      {"200", {Kind::Answered, 200}, kEngine, kEngine},
      {"a redirect's page", {Kind::Answered, 302}, kEngine, kEngine},
      {"a scheme with no status (data:, about:)", {Kind::Answered, 0}, kEngine, kEngine},
      // The server's own page, under the strip when it has no title bar.
      {"401 after the sign-in was cancelled", {Kind::Answered, 401}, kEngine, kEngine},
      {"403", {Kind::Answered, 403}, kEngine, kEngine},
      {"404", {Kind::Answered, 404}, kEngine, kEngine},
      {"407", {Kind::Answered, 407}, kEngine, kEngine},
      {"500", {Kind::Answered, 500}, offline(OfflineReason::ServerError, 500), offline(OfflineReason::ServerError, 500)},
      {"503", {Kind::Answered, 503}, offline(OfflineReason::ServerError, 503), offline(OfflineReason::ServerError, 503)},
      {"599", {Kind::Answered, 599}, offline(OfflineReason::ServerError, 599), offline(OfflineReason::ServerError, 599)},
      {"600 is no server error", {Kind::Answered, 600}, kEngine, kEngine},
      {"no answer", {Kind::NoAnswer}, offline(OfflineReason::NoAnswer), offline(OfflineReason::NoAnswer)},
      {"a redirect loop", {Kind::RedirectLoop}, offline(OfflineReason::RedirectLoop),
       offline(OfflineReason::RedirectLoop)},
      {"a refused certificate", {Kind::CertificateRefused}, offline(OfflineReason::Certificate),
       offline(OfflineReason::Certificate)},
      {"nothing drawn in time", {Kind::NoFirstPaint}, offline(OfflineReason::Stalled), offline(OfflineReason::Stalled)},
      {"stopped: a newer load decides", {Kind::Stopped}, kEngine, kEngine},
      {"handed to another program", {Kind::HandedOut}, offline(OfflineReason::NotAPage), kEngine},
      {"redirected where the window never goes", {Kind::RefusedAddress}, offline(OfflineReason::NotAPage), kEngine},
      {"a file to save", {Kind::Download}, offline(OfflineReason::NotAPage), kEngine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(judge_load(LoadTarget::App, c.end, false), c.first_load);
    EXPECT_EQ(judge_load(LoadTarget::App, c.end, true), c.later_load);
    // The same ends must give the engine's verdict here, so even a 503 that goes offline for the
    // app changes nothing for these targets.
    for (const LoadTarget target : {LoadTarget::OtherSite, LoadTarget::ShellPage}) {
      EXPECT_EQ(judge_load(target, c.end, false), kEngine);
      EXPECT_EQ(judge_load(target, c.end, true), kEngine);
    }
  }
}

TEST(LoadOutcome, EveryReasonHasItsSentence) {
  // This list is written by hand; a new reason goes unchecked until it is added here.
  for (const OfflineReason reason : {OfflineReason::NoAnswer, OfflineReason::RedirectLoop, OfflineReason::Certificate,
                                     OfflineReason::ServerError, OfflineReason::Stalled, OfflineReason::NotAPage}) {
    EXPECT_NE(offline_reason_text(reason).find("{{PRODUCT}}"), std::string_view::npos);
  }
  EXPECT_NE(offline_reason_text(OfflineReason::ServerError).find("{{STATUS}}"), std::string_view::npos);
}

}  // namespace
}  // namespace quorin
