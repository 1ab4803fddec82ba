#pragma once
// The label of the app's one window: the access table's entries, the window
// settings, the hand-over of a later start and the links of the app's scheme
// all name it.
#include <string_view>

namespace quorin {

inline constexpr std::string_view kMainWindowLabel = "main";

}  // namespace quorin
