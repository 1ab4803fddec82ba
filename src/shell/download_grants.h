#pragma once
// Which download the user started, for an engine whose download event names
// only the address (the WebView2 runtime's DownloadStarting): a grant is made
// by a top-level navigation the user started in the app towards the app, and
// spent once, by the download that navigation turns into. No other
// navigation (a frame's, a script's, the next page's) can spend it.
//
// The engine tells the navigation's end (answered with a page, or not, as a
// navigation that became a download ends) and the download in an order its
// reference does not fix; a download that comes while its navigation is still
// under way is held until the navigation says which it was.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorin {

class DownloadGrants {
 public:
  using Clock = std::chrono::steady_clock;
  // A grant is for the download the user's navigation turns into at once,
  // not for one much later.
  static constexpr auto kLifetime = std::chrono::seconds(60);
  // The top-level document's report of the user's click and the navigation
  // it starts reach the host by different ways, in either order, this close.
  static constexpr auto kActivationWindow = std::chrono::seconds(1);

  // A top-level navigation starts (or is redirected: `redirected`, the same
  // `id`). `grants` says whether it makes a grant: the user started it from
  // an admitted document towards an admitted address, and it goes ahead.
  void top_level_starting(std::uint64_t id, std::string_view uri, bool redirected, bool grants, Clock::time_point now);
  // A frame's navigation: never a grant, and it takes away every grant for
  // its address.
  void frame_starting(std::string_view uri, Clock::time_point now);
  // The navigation `id` ended: with an answer (`answered`: a page, an error
  // page, nothing at all) it made no download and its grant goes; without
  // one, as a navigation that turns into a download ends, the grant can be
  // spent from now on.
  void navigation_ended(std::uint64_t id, bool answered);
  // The admitted top-level document reports the user's click or key: it
  // backs one grant, made just before or just after.
  void user_activated(Clock::time_point now);
  // A new top-level document: the documents the grants belonged to are gone.
  void document_committed() {
    grants_.clear();
    activation_.reset();
  }

  struct Answer {
    enum class Kind { Refused, Granted, Held } kind = Kind::Refused;
    std::uint64_t navigation = 0;  // Held: the navigation whose end decides
  };
  // The answer for a download of `uri`. `direct`: the address is the app's
  // own (or a blob the app made), so a download that no navigation came
  // before (a link with a download attribute, a blob the app's script saves)
  // may spend the user's fresh click or key in the admitted top-level
  // document instead. Held: the granted navigation has not ended yet; ask
  // `settle` once it has.
  Answer take(std::string_view uri, bool direct, Clock::time_point now);
  // For a held download of navigation `id`: Granted once the navigation
  // ended without an answer, Refused once its grant is gone (answered,
  // withdrawn, lapsed, another document), Held while neither.
  Answer::Kind settle(std::uint64_t id, Clock::time_point now);
  // The engine may wait for the held download's answer before it ends the
  // navigation: a grant that still stands then goes to that download.
  Answer::Kind release(std::uint64_t id, Clock::time_point now);

 private:
  struct Grant {
    std::uint64_t navigation = 0;
    // The navigation's address and those it was redirected to: the engine
    // does not say which of them a download names.
    std::vector<std::string> addresses;
    Clock::time_point started;  // it lapses kLifetime after
    bool ended = false;      // the navigation ended without an answer
    bool activated = false;  // a click or key of the user's in the top-level document is behind it
    bool held = false;       // a download waits for the navigation's end

    bool covers(const std::string& address) const {
      return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
    }
    bool lapsed(Clock::time_point now) const { return started + kLifetime < now; }
  };
  void withdraw(const std::string& address);
  void lapse(Clock::time_point now) {
    std::erase_if(grants_, [&](const Grant& grant) { return grant.lapsed(now); });
  }
  std::vector<Grant>::iterator of(std::uint64_t id) {
    return std::find_if(grants_.begin(), grants_.end(), [&](const Grant& grant) { return grant.navigation == id; });
  }
  std::vector<Grant> grants_;
  std::optional<Clock::time_point> activation_;  // one that backs no grant yet
  // Where navigations that made no grant went lately: a download that
  // follows one of them is that navigation's, never one without a navigation.
  void navigated(const std::string& address, Clock::time_point now);
  std::vector<std::pair<std::string, Clock::time_point>> navigated_;
};

}  // namespace quorin
