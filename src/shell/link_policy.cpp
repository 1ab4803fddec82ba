#include "shell/link_policy.h"

#include <algorithm>

#include "base/url/url.h"

namespace quorin::links {

bool opens_outside(std::string_view address) {
  auto parsed = url::parse(address);
  if (!parsed) return false;
  if (parsed->scheme == "mailto") return true;
  // A web address without a host cannot be parsed as one; the scheme alone
  // is not enough.
  return (parsed->scheme == "http" || parsed->scheme == "https") && parsed->host && !parsed->host->empty();
}

NavigationKind classify_navigation(std::string_view address) {
  auto parsed = url::parse(address);
  if (!parsed) return NavigationKind::Refused;
  const std::string& scheme = parsed->scheme;
  if (scheme == "http" || scheme == "https") {
    return parsed->host && !parsed->host->empty() ? NavigationKind::Web : NavigationKind::Refused;
  }
  if (scheme == "mailto") return NavigationKind::Mail;
  if (scheme == "about" || scheme == "data" || scheme == "blob") return NavigationKind::InPage;
  return NavigationKind::Refused;
}

TopLevelVerdict decide_top_level_navigation(std::string_view address, bool user_asked_from_app) {
  switch (classify_navigation(address)) {
    case NavigationKind::Web: return TopLevelVerdict::Show;
    case NavigationKind::Mail: return user_asked_from_app ? TopLevelVerdict::OpenOutside : TopLevelVerdict::Refuse;
    case NavigationKind::InPage:
    case NavigationKind::Refused: return TopLevelVerdict::Refuse;
  }
  return TopLevelVerdict::Refuse;
}

NewWindowVerdict decide_new_window(bool user_gesture, bool requester_admitted, std::string_view address) {
  if (!requester_admitted) return NewWindowVerdict::RefusedRequester;
  if (!user_gesture) return NewWindowVerdict::NoUserGesture;
  if (!opens_outside(address)) return NewWindowVerdict::UnsupportedAddress;
  return NewWindowVerdict::Open;
}

NewWindowVerdict spend_opening(NewWindowVerdict verdict, OpeningAllowance& allowance) {
  if (verdict != NewWindowVerdict::Open) return verdict;
  return allowance.take() ? verdict : NewWindowVerdict::AlreadyOpened;
}

std::string_view refusal_reason(NewWindowVerdict verdict) {
  switch (verdict) {
    case NewWindowVerdict::Open: return "";
    case NewWindowVerdict::NoUserGesture: return "the user did not ask for it";
    case NewWindowVerdict::RefusedRequester: return "the document that asked is not the app's";
    case NewWindowVerdict::UnsupportedAddress: return "the address is not a web or mail address";
    case NewWindowVerdict::AlreadyOpened: return "the user's action has already opened one";
  }
  return "";
}

std::string location_label(std::string_view address) {
  auto parsed = url::parse(address);
  if (!parsed) return std::string(address);
  if (parsed->host && !parsed->host->empty()) return parsed->host_with_port();
  return parsed->scheme + ":";
}

void UserActivations::record(std::string address, bool navigates_top, std::int64_t now_us) {
  std::erase_if(records_, [&](const Record& r) { return r.expires_us < now_us; });
  if (records_.size() >= kMaxRecords) records_.clear();
  records_.push_back({std::move(address), navigates_top, now_us + kLifetimeUs});
}

bool UserActivations::take(std::string_view address, bool top_only, std::int64_t now_us) {
  std::erase_if(records_, [&](const Record& r) { return r.expires_us < now_us; });
  // The newest first: the click that just happened is the one that asks.
  for (auto it = records_.rbegin(); it != records_.rend(); ++it) {
    if (it->address == address && (it->navigates_top || !top_only)) {
      records_.erase(std::next(it).base());
      return true;
    }
  }
  return false;
}

}  // namespace quorin::links
