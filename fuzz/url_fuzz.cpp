// Fuzz target for the URL parser. Properties checked on every input:
//   - a parsed URL's href parses again to the same href (serialising is idempotent);
//   - the same holds after changing one component the way the URL API's setters do;
//   - no getter, and no parse of a getter's output against the URL, crashes;
//   - state-override runs on a blank record (as URL Pattern makes them) do not crash.
// Layout of an input: one mode byte, then an optional auxiliary text ended by a NUL byte, then
// the URL text. The URL text comes last so that it ends where the input buffer ends.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/url/url.h"

namespace {

using quorin::url::parse;
using quorin::url::parse_with_override;
using quorin::url::State;
using quorin::url::Url;

void require(bool holds, const char* property, std::string_view first, std::string_view second = {}) {
  if (holds) return;
  std::fprintf(stderr, "%s\n  %.*s\n  %.*s\n", property, static_cast<int>(first.size()), first.data(),
               static_cast<int>(second.size()), second.data());
  std::abort();
}

void check_round_trip(const Url& url) {
  const std::string href = url.href();
  const auto again = parse(href);
  require(again.has_value(), "href does not parse again", href);
  require(again->href() == href, "href changes when parsed again", href, again->href());
}

void exercise_getters(const Url& url) {
  const std::string parts[] = {url.href(),     url.origin(),         url.protocol(), url.username,
                               url.password,   url.host_with_port(), url.hostname(), url.port_string(),
                               url.pathname(), url.search(),         url.hash()};
  for (const auto& part : parts) {
    if (auto relative = parse(part, &url)) (void)relative->href();
  }
}

bool cannot_have_username_password_port(const Url& url) {
  return !url.host || url.host->empty() || url.scheme == "file";
}

// The URL API's setters (https://url.spec.whatwg.org/#urlutils-members), which guard the state
// overrides with the checks that keep a URL serialisable.
void apply_setter(Url& url, unsigned which, std::string_view value) {
  switch (which % 9) {
    case 0:
      (void)parse_with_override(std::string(value) + ":", url, State::SchemeStart);
      break;
    case 1:
      if (!cannot_have_username_password_port(url)) quorin::url::set_username(url, value);
      break;
    case 2:
      if (!cannot_have_username_password_port(url)) quorin::url::set_password(url, value);
      break;
    case 3:
    case 4:
      if (!url.has_opaque_path) (void)parse_with_override(value, url, which % 9 == 3 ? State::Host : State::Hostname);
      break;
    case 5:
      if (cannot_have_username_password_port(url)) break;
      if (value.empty()) {
        url.port.reset();
      } else {
        (void)parse_with_override(value, url, State::Port);
      }
      break;
    case 6:
      if (url.has_opaque_path) break;
      url.path.clear();
      (void)parse_with_override(value, url, State::PathStart);
      break;
    case 7:
      if (value.empty()) {
        url.query.reset();
        break;
      }
      if (value.front() == '?') value.remove_prefix(1);
      url.query = "";
      (void)parse_with_override(value, url, State::Query);
      break;
    case 8:
      if (value.empty()) {
        url.fragment.reset();
        break;
      }
      if (value.front() == '#') value.remove_prefix(1);
      url.fragment = "";
      (void)parse_with_override(value, url, State::Fragment);
      break;
  }
}

// URL Pattern's canonicalisation runs: a blank record, perhaps with a scheme, and one override.
void override_blank_record(unsigned mode, std::string_view value) {
  constexpr State kStates[] = {State::SchemeStart, State::Hostname, State::Port,    State::PathStart,
                               State::OpaquePath,  State::Query,    State::Fragment};
  const State state = kStates[(mode >> 2) % std::size(kStates)];
  Url blank;
  if (mode & 0x80) blank.scheme = "https";
  if (state == State::OpaquePath) {
    blank.has_opaque_path = true;
    blank.path = {""};
  }
  if (parse_with_override(value, blank, state)) (void)blank.href();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned mode = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string_view aux;
  if (const auto nul = rest.find('\0'); nul != std::string_view::npos) {
    aux = rest.substr(0, nul);
    rest.remove_prefix(nul + 1);
  }

  const auto url = parse(rest);
  if (url) {
    check_round_trip(*url);
    exercise_getters(*url);
    if (mode & 2) {
      Url changed = *url;
      apply_setter(changed, mode >> 2, aux);
      // The standard's protocol setter keeps a "localhost" host when switching to "file",
      // which the parser would drop; that one change is not expected to round-trip.
      if (!(changed.scheme == "file" && changed.host == "localhost")) check_round_trip(changed);
      exercise_getters(changed);
    }
  }
  if (mode & 1) {
    if (const auto relative = parse(rest, aux)) {
      check_round_trip(*relative);
      exercise_getters(*relative);
    }
  }
  override_blank_record(mode, rest);
  return 0;
}
