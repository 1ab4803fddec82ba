#pragma once
// The program's one command handler: a fixed table of four page commands.
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "shell/app.h"
#include "shell/command_names.h"

namespace quorin {

inline constexpr std::string_view kDownloadUrlKey = "downloadUrl";

// Runs the update with the decoded address for the window labelled
// `window_label` and answers `reply` exactly once, perhaps later from the
// event loop; a failure's text is what the page receives.
using UpdateRunner =
    std::function<void(const std::string& download_url, const std::string& window_label, ReplyChannel reply)>;

class DesktopUpdatePlugin;

// Matches, decodes, runs and answers one invocation: the program's command
// handler.
class CommandDispatcher {
 public:
  // The product's: the update runs in `updates`, the updater the app's loop
  // waits in, which must outlive the dispatcher (the app owns both).
  explicit CommandDispatcher(DesktopUpdatePlugin& updates);
  // With a stand-in for the update step, which would otherwise start
  // PowerShell.
  explicit CommandDispatcher(UpdateRunner run_update);
  // True for the four commands, after exactly one reply (the update's may
  // come later, from the event loop); false, with the invocation released
  // unanswered, for any other name.
  bool operator()(CommandInvocation invocation) const;

 private:
  UpdateRunner run_update_;
};

}  // namespace quorin
