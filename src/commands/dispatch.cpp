#include "commands/dispatch.h"

#include <array>
#include <optional>
#include <utility>

#include "commands/arguments.h"
#include "commands/window_commands.h"
#include "update/desktop_updater.h"

namespace quorin {
namespace {

enum class Command { InstallDesktopUpdate, Minimize, ToggleMaximize, Close };

constexpr std::array<std::pair<std::string_view, Command>, 4> kCommandTable{{
    {kInstallDesktopUpdateCommand, Command::InstallDesktopUpdate},
    {kDesktopWindowMinimizeCommand, Command::Minimize},
    {kDesktopWindowToggleMaximizeCommand, Command::ToggleMaximize},
    {kDesktopWindowCloseCommand, Command::Close},
}};

// The bridge always knows the caller's window, but a call that raced the
// window's destruction must still get its one reply rather than a crash; the
// command then fails at its first window step with this as the shell's error.
constexpr std::string_view kNoCallingWindow = "runtime error: calling window not found";

class MissingWindow final : public Window {
 public:
  const std::string& label() const override { return label_; }
  Result<void> minimize() override { return gone(); }
  Result<void> maximize() override { return gone(); }
  Result<void> unmaximize() override { return gone(); }
  Result<bool> is_maximized() override { return gone(); }
  Result<void> unminimize() override { return gone(); }
  Result<void> show() override { return gone(); }
  Result<void> set_focus() override { return gone(); }
  Result<void> request_close() override { return gone(); }
  Result<void> set_icon(const IconImage&) override { return gone(); }
  Result<void> navigate(const std::string&) override { return gone(); }

 private:
  static std::unexpected<Error> gone() { return fail(std::string(kNoCallingWindow)); }
  std::string label_;
};

// Exact, whole-name, case-sensitive: anything else is not ours to answer.
std::optional<Command> find_command(std::string_view name) {
  for (const auto& [entry, command] : kCommandTable) {
    if (entry == name) return command;
  }
  return std::nullopt;
}

}  // namespace

CommandDispatcher::CommandDispatcher(DesktopUpdatePlugin& updates)
    : run_update_([&updates](const std::string& download_url, const std::string& window_label, ReplyChannel reply) {
        updates.run(download_url, window_label, std::move(reply));
      }) {}

CommandDispatcher::CommandDispatcher(UpdateRunner run_update)
    : run_update_(std::move(run_update)) {}

bool CommandDispatcher::operator()(CommandInvocation invocation) const {
  const std::optional<Command> command = find_command(invocation.command);
  if (!command) {
    // Dropped here, before the bridge answers "not found", so that nothing of
    // the call (its reply channel above all) outlives the decision.
    CommandInvocation released = std::move(invocation);
    return false;
  }

  MissingWindow missing;
  Window& window = invocation.window ? *invocation.window : missing;

  Result<void> outcome;
  switch (*command) {
    case Command::InstallDesktopUpdate: {
      const Result<std::string> download_url =
          commands::required_string(invocation.payload, invocation.command, kDownloadUrlKey);
      if (download_url) {
        // The update answers by itself, once its download has ended.
        run_update_(*download_url, window.label(), std::move(invocation.reply));
        return true;
      }
      outcome = std::unexpected(download_url.error());
      break;
    }
    case Command::Minimize:
      outcome = desktop_window_minimize(window);
      break;
    case Command::ToggleMaximize:
      outcome = desktop_window_toggle_maximize(window);
      break;
    case Command::Close:
      outcome = desktop_window_close(window);
      break;
  }

  invocation.reply.send(outcome ? CommandReply::success(nullptr)
                                : CommandReply::failure(std::move(outcome.error().message)));
  return true;
}

}  // namespace quorin
