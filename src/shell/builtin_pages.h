#pragma once
// Addresses of the pages the shell shows by itself (the app cannot be reached,
// the page's process keeps ending). They live under a scheme of their own that
// no network request, no page navigation and no access-table entry reaches:
// a script on them is judged by this address and refused like any unlisted page.
#include <string>
#include <string_view>

namespace quorin::builtin_pages {

inline constexpr std::string_view kScheme = "quorin-builtin";
inline constexpr std::string_view kOfflineAddress = "quorin-builtin:offline";
inline constexpr std::string_view kCrashedAddress = "quorin-builtin:crashed";
// Links on the built-in pages; the shell acts on them only while one of its
// pages is shown.
inline constexpr std::string_view kRetryAction = "quorin-builtin:retry";
inline constexpr std::string_view kMinimizeAction = "quorin-builtin:minimize";
inline constexpr std::string_view kCloseAction = "quorin-builtin:close";

constexpr bool is_builtin_address(std::string_view address) {
  return address.size() > kScheme.size() && address[kScheme.size()] == ':' &&
         [&] {
           for (std::size_t i = 0; i < kScheme.size(); ++i) {
             char c = address[i];
             if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
             if (c != kScheme[i]) return false;
           }
           return true;
         }();
}

// The built-in page ("offline" or "crashed") as HTML; `retry_in_seconds` < 0
// shows no countdown.
std::string render_shell_page(std::string_view kind, std::string_view product, int retry_in_seconds);

}  // namespace quorin::builtin_pages
