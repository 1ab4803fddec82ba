/*
 * Decides at each commit, and again once the page is drawn, whether the strip shows; committed_
 * and admitted_ carry the commit's verdict over to page_shown.
 */
#include "shell/title_strip_rule.h"

#include "shell/link_policy.h"

namespace quorin {

TitleStripRule::Decision TitleStripRule::document_committed(std::string_view address, bool admitted,
                                                            bool shell_page) {
  committed_ = address;
  admitted_ = admitted && !shell_page;
  if (admitted || shell_page) {
    if (!shown_) return {};
    shown_ = false;
    return {Change::Hide, {}};
  }
  // Shown again on every foreign commit: the next page may be another host.
  shown_ = true;
  return {Change::Show, links::location_label(address)};
}

TitleStripRule::Decision TitleStripRule::page_shown(std::string_view address, bool title_bar) {
  // Only equal values need a change: both true means two title bars, both false means none.
  if (!admitted_ || address != committed_ || title_bar != shown_) return {};
  if (title_bar) {
    shown_ = false;
    return {Change::Hide, {}};
  }
  shown_ = true;
  return {Change::Show, links::location_label(address)};
}

}  // namespace quorin
