#include "shell/load_outcome.h"

namespace quorin {

LoadVerdict judge_load(LoadTarget target, const LoadEnd& end, bool window_has_page) {
  constexpr LoadVerdict kEngine{};
  const auto offline = [](OfflineReason reason) { return LoadVerdict{LoadVerdict::Shows::Offline, reason}; };
  // Another site's answers and errors are that site's page, under the strip;
  // the shell's own pages are never judged.
  if (target != LoadTarget::App) return kEngine;
  using Kind = LoadEnd::Kind;
  switch (end.kind) {
    case Kind::Answered:
      // A server failing is never shown as the app; anything else the server
      // answered is its page (a page without the app's title bar gets the
      // strip, with Reload).
      if (end.status >= 500 && end.status <= 599) return {LoadVerdict::Shows::Offline, OfflineReason::ServerError, end.status};
      return kEngine;
    case Kind::NoAnswer: return offline(OfflineReason::NoAnswer);
    case Kind::RedirectLoop: return offline(OfflineReason::RedirectLoop);
    case Kind::CertificateRefused: return offline(OfflineReason::Certificate);
    case Kind::NoFirstPaint: return offline(OfflineReason::Stalled);
    // A newer load, or the user, is behind it: what comes next decides.
    case Kind::Stopped: return kEngine;
    // A link of the app's may lead to a file or another program, and the
    // app stays; a first load that brings none of the app leaves nothing.
    case Kind::HandedOut:
    case Kind::RefusedAddress:
    case Kind::Download: return window_has_page ? kEngine : offline(OfflineReason::NotAPage);
  }
  return kEngine;
}

std::string_view load_end_text(const LoadEnd& end) {
  switch (end.kind) {
    case LoadEnd::Kind::Answered: return "the server answered";
    case LoadEnd::Kind::NoAnswer: return "no answer";
    case LoadEnd::Kind::RedirectLoop: return "it redirects in a loop";
    case LoadEnd::Kind::CertificateRefused: return "the engine refused its certificate";
    case LoadEnd::Kind::Stopped: return "stopped";
    case LoadEnd::Kind::HandedOut:
    case LoadEnd::Kind::RefusedAddress: return "it led to an address the window does not show";
    case LoadEnd::Kind::Download: return "it answered with a file";
    case LoadEnd::Kind::NoFirstPaint: return "nothing was drawn in time";
  }
  return {};
}

std::string load_end_log(const LoadEnd& end, std::string_view address, std::string_view detail) {
  if (end.kind == LoadEnd::Kind::Answered) {
    return "the server answered " + std::string(address) + " with status " + std::to_string(end.status);
  }
  return "cannot reach " + std::string(address) + ": " + std::string(detail.empty() ? load_end_text(end) : detail);
}

std::string_view offline_reason_text(OfflineReason reason) {
  switch (reason) {
    case OfflineReason::NoAnswer:
      return "{{PRODUCT}} could not connect to the app. Check your network connection; it will keep trying.";
    case OfflineReason::RedirectLoop:
      return "The app\u2019s server keeps sending {{PRODUCT}} from one address to another. It will try again.";
    case OfflineReason::Certificate:
      return "The app\u2019s server could not prove it is the app: its certificate is not trusted, so {{PRODUCT}} did "
             "not connect. A network that asks you to sign in first can cause this; it will keep trying.";
    case OfflineReason::ServerError:
      return "The app\u2019s server ran into a problem (HTTP {{STATUS}}). {{PRODUCT}} will keep trying.";
    case OfflineReason::Stalled:
      return "The app\u2019s server stopped answering before the app had loaded. {{PRODUCT}} will keep trying.";
    case OfflineReason::NotAPage:
      return "The app\u2019s address did not lead to the app. {{PRODUCT}} will keep trying.";
  }
  return {};
}

}  // namespace quorin
