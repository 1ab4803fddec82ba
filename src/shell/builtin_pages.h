#pragma once
// Addresses of the pages the shell shows by itself (the app cannot be reached,
// the page's process keeps ending). They live under a scheme of their own that
// no network request, no page navigation and no access-table entry reaches:
// a script on them is judged by this address and refused like any unlisted page.
#include <string>
#include <string_view>

#include "shell/load_outcome.h"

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

// The offline page as HTML, saying why the app is not shown (`status`: the
// HTTP status a server error names), counting down to its next retry.
std::string render_offline_page(std::string_view product, int retry_in_seconds, OfflineReason reason, int status);
// The page shown when the page's process keeps ending, with a Reload button.
std::string render_crashed_page(std::string_view product);

}  // namespace quorin::builtin_pages
