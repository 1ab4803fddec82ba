#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/maximized_record.h"

namespace quorin {
namespace {

// Steps: "max?"/"restore?" the shell asks, "max!"/"restored!" the system
// reports, "settled" the request needs no answer.
struct Case {
  const char* name;
  std::vector<std::string> steps;
  std::vector<bool> seen;  // what the toggle reads after each step
};

void apply(MaximizedRecord& record, const std::string& step) {
  if (step == "max?") record.requested(true);
  if (step == "restore?") record.requested(false);
  if (step == "max!") record.reported(true);
  if (step == "restored!") record.reported(false);
  if (step == "settled") record.settled();
}

TEST(MaximizedRecord, ReadsAsTheToggleExpects) {
  const Case cases[] = {
      {"a request is read at once", {"max?"}, {true}},
      {"the system's answer confirms it", {"max?", "max!"}, {true, true}},
      // Window managers report the old state on the way to the new one.
      {"a step on the way is not taken", {"max?", "restored!", "max!"}, {true, true, true}},
      {"restoring likewise", {"max?", "max!", "restore?", "max!", "restored!"}, {true, true, false, false, false}},
      // Once the answer came, a report is the user's own change.
      {"the user's change after the answer", {"max?", "max!", "restored!"}, {true, true, false}},
      {"the user's change with nothing asked", {"max!", "restored!"}, {true, false}},
      {"a request that needs no answer", {"restore?", "settled", "max!"}, {false, false, true}},
      {"a second request before the first answer", {"max?", "restore?", "max!", "restored!"},
       {true, false, false, false}},
  };
  for (const Case& c : cases) {
    MaximizedRecord record;
    std::vector<bool> seen;
    for (const auto& step : c.steps) {
      apply(record, step);
      seen.push_back(record.maximized());
    }
    EXPECT_EQ(seen, c.seen) << c.name;
  }
}

TEST(MaximizedRecord, StartsAsTheWindowWasShown) {
  MaximizedRecord record;
  EXPECT_FALSE(record.maximized());
  record.start(true);
  EXPECT_TRUE(record.maximized());
  // Starting is no request: the system's report is taken as it comes.
  record.reported(false);
  EXPECT_FALSE(record.maximized());
}

}  // namespace
}  // namespace quorin
