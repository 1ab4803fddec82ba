#include "config/access_table.h"

#include <array>
#include <string>

#include "config/build_settings.h"
#include "config/main_window.h"
#include "shell/window_state.h"

namespace quorin {
namespace {

// The window's state is admitted as the window commands are: it is for the
// pages that drive the window.
constexpr std::array<std::string_view, 6> kGrantedKeys = {
    kVersionCommand,
    kWindowStateCommand,
    kDesktopWindowMinimizeCommand,
    kDesktopWindowToggleMaximizeCommand,
    kDesktopWindowCloseCommand,
    kInstallDesktopUpdateCommand};
constexpr std::string_view kLoopbackHost = "localhost";
constexpr std::string_view kDevServerPort = "3000";
constexpr std::string_view kHttpsScheme = "https://";
constexpr std::string_view kAnyPath = "/*";

// The remote pattern texts in table order; each origin appears bare and with "/*".
Result<std::vector<std::string>> remote_pattern_texts() {
  if (!build::kProductionOrigin.starts_with(kHttpsScheme)) {
    return fail("production origin \"" + std::string(build::kProductionOrigin) + "\" is not an https origin");
  }
  std::string production_host(build::kProductionOrigin.substr(kHttpsScheme.size()));
  std::vector<std::string> origins = {
      "http://" + std::string(kLoopbackHost) + ":" + std::string(kDevServerPort),
      std::string(kHttpsScheme) + std::string(kLoopbackHost),
      std::string(kHttpsScheme) + std::string(build::kLocalDevHost),
      std::string(kHttpsScheme) + production_host,
  };
  std::vector<std::string> texts;
  for (const std::string& origin : origins) {
    texts.push_back(origin);
    texts.push_back(origin + std::string(kAnyPath));
  }
  return texts;
}

}  // namespace

Result<AccessTable> build_access_table() {
  auto texts = remote_pattern_texts();
  if (!texts) return std::unexpected(texts.error());
  std::vector<AccessEntry> entries;
  entries.push_back(AccessEntry{LocalContext{}, {std::string(kMainWindowLabel)}, {}, std::nullopt});
  for (const std::string& text : *texts) {
    auto pattern = RemotePattern::compile(text);
    if (!pattern) return std::unexpected(pattern.error());
    entries.push_back(AccessEntry{std::move(*pattern), {std::string(kMainWindowLabel)}, {}, std::nullopt});
  }
  AccessTable table;
  for (std::string_view key : kGrantedKeys) table.commands.emplace(std::string(key), entries);
  return table;
}

}  // namespace quorin
