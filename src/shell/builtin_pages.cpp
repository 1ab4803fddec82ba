/*
 * Turns one shared HTML template into the offline or the crashed page by swapping its double-brace
 * placeholders for text. Both public functions go through render, which escapes the wording and
 * sets the page kind and the retry delay. No state is kept between calls, as render starts from a
 * fresh copy of the template.
 */
#include "shell/builtin_pages.h"

#include <string>

namespace quorin {
namespace embedded {
extern const std::string_view kShellPageTemplate;
}

namespace {

// The texts of the built-in pages; the offline page's sentence says why
// (offline_reason_text).
constexpr std::string_view kOfflineHeading = "Can\u2019t reach the app";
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

// The search resumes after the inserted text, so a `to` that contains `from` is not expanded
// again. `from` must not be empty, or the loop would never end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string render(bool offline, std::string_view product, int retry_in_seconds, std::string_view sentence) {
  std::string page(embedded::kShellPageTemplate);
  replace_all(page, "{{HEADING}}", html_escape(offline ? kOfflineHeading : kCrashedHeading));
  replace_all(page, "{{SENTENCE}}", html_escape(sentence));
  replace_all(page, "{{BUTTON}}", html_escape(offline ? kOfflineButton : kCrashedButton));
  replace_all(page, "{{KIND}}", offline ? "offline" : "crashed");
  replace_all(page, "{{DELAY}}", std::to_string(offline ? retry_in_seconds : -1));
  // Goes last because kCrashedSentence brings in its own {{PRODUCT}} through {{SENTENCE}}; done
  // earlier, that one would reach the page unreplaced.
  replace_all(page, "{{PRODUCT}}", html_escape(product));
  return page;
}

}  // namespace

std::string builtin_pages::render_offline_page(std::string_view product, int retry_in_seconds, OfflineReason reason,
                                               int status) {
  std::string sentence(offline_reason_text(reason));
  // Filled here because render knows no {{STATUS}}; a reason text without it passes unchanged.
  replace_all(sentence, "{{STATUS}}", std::to_string(status));
  return render(true, product, retry_in_seconds, sentence);
}

std::string builtin_pages::render_crashed_page(std::string_view product) {
  return render(false, product, -1, kCrashedSentence);
}

}  // namespace quorin
