#include "shell/download_grants.h"

#include "shell/download_names.h"

namespace quorin {

void DownloadGrants::withdraw(const std::string& address) {
  std::erase_if(grants_, [&](const Grant& grant) { return grant.covers(address); });
}

void DownloadGrants::top_level_starting(std::uint64_t id, std::string_view uri, bool redirected, bool grants,
                                        Clock::time_point now) {
  // Lapsed grants go as new ones come, so navigations that never end do not pile up.
  lapse(now);
  const std::string address = download_address(uri);
  auto own = of(id);
  if (redirected && own != grants_.end()) {
    // The granted navigation goes on to another address: the grant follows
    // it there, and any other grant for that address is void.
    Grant moved = std::move(*own);
    grants_.erase(own);
    withdraw(address);
    moved.addresses.push_back(address);
    grants_.push_back(std::move(moved));
    return;
  }
  withdraw(address);
  if (!grants || redirected) {
    navigated(address, now);
    return;
  }
  Grant grant{id, {address}, now};
  if (activation_ && *activation_ + kActivationWindow >= now) {
    grant.activated = true;
    activation_.reset();
  }
  grants_.push_back(std::move(grant));
}

void DownloadGrants::user_activated(Clock::time_point now) {
  // The report may come after the navigation it started.
  for (auto it = grants_.rbegin(); it != grants_.rend(); ++it) {
    if (!it->activated && it->started + kActivationWindow >= now) {
      it->activated = true;
      return;
    }
  }
  activation_ = now;
}

void DownloadGrants::frame_starting(std::string_view uri, Clock::time_point now) {
  const std::string address = download_address(uri);
  withdraw(address);
  navigated(address, now);
}

void DownloadGrants::navigated(const std::string& address, Clock::time_point now) {
  std::erase_if(navigated_, [&](const auto& entry) { return entry.first == address || entry.second + kLifetime < now; });
  navigated_.emplace_back(address, now);
}

void DownloadGrants::navigation_ended(std::uint64_t id, bool answered) {
  auto it = of(id);
  if (it == grants_.end()) return;
  if (answered) {
    grants_.erase(it);
  } else {
    it->ended = true;
  }
}

DownloadGrants::Answer DownloadGrants::take(std::string_view uri, bool direct, Clock::time_point now) {
  lapse(now);
  const std::string address = download_address(uri);
  // Not a click in a frame of the document, which the engine counts as the
  // user's navigation of the top-level document too.
  const auto usable = [&](bool ended) {
    return std::find_if(grants_.begin(), grants_.end(), [&](const Grant& grant) {
      return grant.activated && !grant.held && grant.ended == ended && grant.covers(address);
    });
  };
  if (auto it = usable(true); it != grants_.end()) {
    grants_.erase(it);
    return {Answer::Kind::Granted};
  }
  // Still under way: this download may be the one the navigation turns
  // into, or another of the same address; its end tells.
  if (auto it = usable(false); it != grants_.end()) {
    it->held = true;
    return {Answer::Kind::Held, it->navigation};
  }
  const bool after_navigation = std::any_of(navigated_.begin(), navigated_.end(), [&](const auto& entry) {
    return entry.first == address && entry.second + kLifetime >= now;
  });
  if (direct && !after_navigation && activation_ && *activation_ + kActivationWindow >= now) {
    activation_.reset();
    return {Answer::Kind::Granted};
  }
  return {};
}

DownloadGrants::Answer::Kind DownloadGrants::settle(std::uint64_t id, Clock::time_point now) {
  lapse(now);
  auto it = of(id);
  if (it == grants_.end() || !it->held) return Answer::Kind::Refused;
  if (!it->ended) return Answer::Kind::Held;
  grants_.erase(it);
  return Answer::Kind::Granted;
}

DownloadGrants::Answer::Kind DownloadGrants::release(std::uint64_t id, Clock::time_point now) {
  lapse(now);
  auto it = of(id);
  if (it == grants_.end() || !it->held) return Answer::Kind::Refused;
  grants_.erase(it);
  return Answer::Kind::Granted;
}

}  // namespace quorin
