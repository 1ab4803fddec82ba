#include "shell/download_grants.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quorin::DownloadGrants;
using Kind = DownloadGrants::Answer::Kind;

// One event the engine reports, or a question the host asks and its answer.
struct Step {
  enum Op { Start, Redirect, Foreign, Frame, End, Activate, Commit, Take, TakeDirect, Settle, Release, Wait } op;
  std::uint64_t id = 0;
  std::string uri;
  Kind expected = Kind::Refused;
  int seconds = 0;
};

Step start(std::uint64_t id, std::string uri) { return {Step::Start, id, std::move(uri), Kind::Refused, 0}; }
Step redirect(std::uint64_t id, std::string uri) { return {Step::Redirect, id, std::move(uri), Kind::Refused, 0}; }
Step foreign(std::uint64_t id, std::string uri) { return {Step::Foreign, id, std::move(uri), Kind::Refused, 0}; }
Step frame(std::string uri) { return {Step::Frame, 0, std::move(uri), Kind::Refused, 0}; }
Step ended(std::uint64_t id) { return {Step::End, id, "", Kind::Refused, 0}; }
Step answered(std::uint64_t id) { return {Step::End, id, "answered", Kind::Refused, 0}; }
Step activate() { return {Step::Activate, 0, "", Kind::Refused, 0}; }
Step commit() { return {Step::Commit, 0, "", Kind::Refused, 0}; }
Step take(std::string uri, Kind expected) { return {Step::Take, 0, std::move(uri), expected, 0}; }
Step take_direct(std::string uri, Kind expected) { return {Step::TakeDirect, 0, std::move(uri), expected, 0}; }
Step settle(std::uint64_t id, Kind expected) { return {Step::Settle, id, "", expected, 0}; }
Step release(std::uint64_t id, Kind expected) { return {Step::Release, id, "", expected, 0}; }
Step wait(int seconds) { return {Step::Wait, 0, "", Kind::Refused, seconds}; }

struct Case {
  const char* what;
  std::vector<Step> steps;
};

const char* name(Kind kind) {
  switch (kind) {
    case Kind::Granted: return "granted";
    case Kind::Held: return "held";
    default: return "refused";
  }
}

constexpr const char* kReport = "https://app.example/report.pdf";

TEST(DownloadGrants, OneDownloadPerUserNavigationWhicheverOrderTheEngineReports) {
  const Case cases[] = {
      {"the navigation ends, then its download", {activate(), start(1, kReport), ended(1), take(kReport, Kind::Granted)}},
      {"spent once", {activate(), start(1, kReport), ended(1), take(kReport, Kind::Granted), take(kReport, Kind::Refused)}},
      {"the click reported after the navigation started",
       {start(1, kReport), activate(), ended(1), take(kReport, Kind::Granted)}},
      {"no click of the user's behind it (a frame's target=_top link)",
       {start(1, kReport), ended(1), take(kReport, Kind::Refused)}},
      {"the fragment is not part of the download", {activate(), start(1, std::string(kReport) + "#page=2"), ended(1),
                                                     take(kReport, Kind::Granted)}},
      {"redirected: the grant follows", {activate(), start(1, "https://app.example/export"),
                                         redirect(1, kReport), ended(1), take(kReport, Kind::Granted)}},
      {"answered with a page: no download of it", {activate(), start(1, kReport), answered(1), take(kReport, Kind::Refused)}},
      {"a frame's navigation there takes the grant away",
       {activate(), start(1, kReport), frame(kReport), ended(1), take(kReport, Kind::Refused)}},
      {"a navigation that made no grant takes it away",
       {activate(), start(1, kReport), foreign(2, kReport), ended(1), take(kReport, Kind::Refused)}},
      {"the next document takes it away", {activate(), start(1, kReport), ended(1), commit(), take(kReport, Kind::Refused)}},
      {"lapsed", {activate(), start(1, kReport), ended(1), wait(61), take(kReport, Kind::Refused)}},
      {"another address", {activate(), start(1, kReport), ended(1), take("https://app.example/other.pdf", Kind::Refused)}},

      // The download before the navigation's end.
      {"held, then the navigation ends without an answer",
       {activate(), start(1, kReport), take(kReport, Kind::Held), settle(1, Kind::Held), ended(1), settle(1, Kind::Granted),
        take(kReport, Kind::Refused)}},
      {"held, then the navigation is answered with a page",
       {activate(), start(1, kReport), take(kReport, Kind::Held), answered(1), settle(1, Kind::Refused)}},
      {"held, then a frame goes there", {activate(), start(1, kReport), take(kReport, Kind::Held), frame(kReport),
                                        ended(1), settle(1, Kind::Refused)}},
      {"held, then another document", {activate(), start(1, kReport), take(kReport, Kind::Held), commit(), ended(1),
                                      settle(1, Kind::Refused)}},
      {"one held download per grant", {activate(), start(1, kReport), take(kReport, Kind::Held), take(kReport, Kind::Refused),
                                       ended(1), settle(1, Kind::Granted)}},
      {"an engine that waits for the answer before it ends the navigation",
       {activate(), start(1, kReport), take(kReport, Kind::Held), release(1, Kind::Granted), ended(1),
        take(kReport, Kind::Refused)}},
      {"released after the grant went", {activate(), start(1, kReport), take(kReport, Kind::Held), frame(kReport),
                                         release(1, Kind::Refused)}},
      {"no grant, nothing held", {start(1, kReport), take(kReport, Kind::Refused)}},

      // Downloads with no navigation before them.
      {"a download link of the app's after the user's click", {activate(), take_direct(kReport, Kind::Granted),
                                                              take_direct(kReport, Kind::Refused)}},
      {"without the click", {take_direct(kReport, Kind::Refused)}},
      {"the click is a second old", {activate(), wait(2), take_direct(kReport, Kind::Refused)}},
      {"not the app's address", {activate(), take(kReport, Kind::Refused)}},
      {"a download that follows a navigation is never one without",
       {activate(), foreign(1, kReport), ended(1), take_direct(kReport, Kind::Refused)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DownloadGrants grants;
    auto now = DownloadGrants::Clock::time_point{} + std::chrono::hours(1);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      switch (step.op) {
        case Step::Start: grants.top_level_starting(step.id, step.uri, false, true, now); break;
        case Step::Redirect: grants.top_level_starting(step.id, step.uri, true, true, now); break;
        case Step::Foreign: grants.top_level_starting(step.id, step.uri, false, false, now); break;
        case Step::Frame: grants.frame_starting(step.uri, now); break;
        case Step::End: grants.navigation_ended(step.id, step.uri == "answered"); break;
        case Step::Activate: grants.user_activated(now); break;
        case Step::Commit: grants.document_committed(); break;
        case Step::Take:
        case Step::TakeDirect: {
          const auto answer = grants.take(step.uri, step.op == Step::TakeDirect, now);
          EXPECT_STREQ(name(answer.kind), name(step.expected));
          break;
        }
        case Step::Settle: EXPECT_STREQ(name(grants.settle(step.id, now)), name(step.expected)); break;
        case Step::Release: EXPECT_STREQ(name(grants.release(step.id, now)), name(step.expected)); break;
        case Step::Wait: now += std::chrono::seconds(step.seconds); break;
      }
    }
  }
}

}  // namespace
