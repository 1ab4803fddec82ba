#pragma once
// The names of the commands a page calls through the bridge: the built-ins
// the shell answers itself, and the program's own that the command handler
// runs. The access table grants them by these names.
#include <string_view>

namespace quorin {

inline constexpr std::string_view kVersionCommand = "plugin:app|version";
inline constexpr std::string_view kWindowStateCommand = "plugin:window|state";
inline constexpr std::string_view kInstallDesktopUpdateCommand = "install_desktop_update";
inline constexpr std::string_view kDesktopWindowMinimizeCommand = "desktop_window_minimize";
inline constexpr std::string_view kDesktopWindowToggleMaximizeCommand = "desktop_window_toggle_maximize";
inline constexpr std::string_view kDesktopWindowCloseCommand = "desktop_window_close";

}  // namespace quorin
