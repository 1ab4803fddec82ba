#include "shell/builtin_pages.h"

#include <string>

namespace quorin {
namespace embedded {
extern const std::string_view kShellPageTemplate;
}

namespace {

// The texts of the built-in pages.
constexpr std::string_view kOfflineHeading = "Can\u2019t reach the app";
constexpr std::string_view kOfflineSentence =
    "{{PRODUCT}} could not connect to the app. Check your network connection; it will keep trying.";
constexpr std::string_view kOfflineButton = "Retry";
constexpr std::string_view kCrashedHeading = "This page stopped working";
constexpr std::string_view kCrashedSentence =
    "The page ended unexpectedly twice in a short time, so {{PRODUCT}} stopped reloading it.";
constexpr std::string_view kCrashedButton = "Reload";

std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string builtin_pages::render_shell_page(std::string_view kind, std::string_view product, int retry_in_seconds) {
  const bool offline = kind == "offline";
  std::string page(embedded::kShellPageTemplate);
  replace_all(page, "{{HEADING}}", html_escape(offline ? kOfflineHeading : kCrashedHeading));
  replace_all(page, "{{SENTENCE}}", html_escape(offline ? kOfflineSentence : kCrashedSentence));
  replace_all(page, "{{BUTTON}}", html_escape(offline ? kOfflineButton : kCrashedButton));
  replace_all(page, "{{KIND}}", offline ? "offline" : "crashed");
  replace_all(page, "{{DELAY}}", std::to_string(offline ? retry_in_seconds : -1));
  replace_all(page, "{{PRODUCT}}", html_escape(product));
  return page;
}

}  // namespace quorin
