#include "commands/window_commands.h"

#include <string>
#include <string_view>

namespace quorin {
namespace {

constexpr std::string_view kMinimizeFailed = "failed to minimize window: ";
constexpr std::string_view kReadMaximizedFailed = "failed to read maximized state: ";
constexpr std::string_view kUnmaximizeFailed = "failed to unmaximize window: ";
constexpr std::string_view kMaximizeFailed = "failed to maximize window: ";
constexpr std::string_view kCloseFailed = "failed to close window: ";

Result<void> with_prefix(Result<void> result, std::string_view prefix) {
  if (result) return {};
  return fail(std::string(prefix) + result.error().message);
}

}  // namespace

Result<void> desktop_window_minimize(Window& window) {
  return with_prefix(window.minimize(), kMinimizeFailed);
}

Result<void> desktop_window_toggle_maximize(Window& window) {
  const Result<bool> maximized = window.is_maximized();
  if (!maximized) return fail(std::string(kReadMaximizedFailed) + maximized.error().message);
  if (*maximized) return with_prefix(window.unmaximize(), kUnmaximizeFailed);
  return with_prefix(window.maximize(), kMaximizeFailed);
}

Result<void> desktop_window_close(Window& window) {
  return with_prefix(window.request_close(), kCloseFailed);
}

}  // namespace quorin
