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

// The update as the product runs it: the updater the shell's loop waits in
// (DesktopUpdatePlugin), with the real operating-system services and the
// build's installer publisher.
void run_desktop_update(const std::string& download_url, const std::string& window_label, ReplyChannel reply);

// Matches, decodes, runs and answers one invocation. Separate from
// `dispatch_command` only so that tests can stand in for the update step,
// which would otherwise start PowerShell.
class CommandDispatcher {
 public:
  explicit CommandDispatcher(UpdateRunner run_update = run_desktop_update);
  // True for the four commands, after exactly one reply (the update's may
  // come later, from the event loop); false, with the invocation released
  // unanswered, for any other name.
  bool operator()(CommandInvocation invocation) const;

 private:
  UpdateRunner run_update_;
};

// The handler registered with the window shell.
bool dispatch_command(CommandInvocation invocation);

}  // namespace quorin
