#include "single_instance/app_link.h"

#include <algorithm>
#include <cctype>

#include "config/build_settings.h"
#include "config/main_window.h"
#include "shell/origin_rules.h"
#include "shell/window_addresses.h"

namespace quorin::app_link {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

bool contains_ignoring_case(std::string_view text, std::string_view needle) {
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (starts_with_ignoring_case(text.substr(i), needle)) return true;
  }
  return false;
}

Reading refused(std::string why) { return {Reading::Kind::Refused, std::move(why)}; }

// The part of a link after "<scheme>:" and "open", in the three forms that
// browsers and desktops hand over: "//open/...", "/open/...", "open/...".
std::optional<std::string_view> after_open(std::string_view rest) {
  for (std::string_view form : {"//open", "/open", "open"}) {
    if (!rest.starts_with(form)) continue;
    std::string_view tail = rest.substr(form.size());
    // "//open.example", "//open@host", "//open:80", "openx" are other places.
    if (!tail.empty() && tail.front() != '/' && tail.front() != '?' && tail.front() != '#') return std::nullopt;
    return tail;
  }
  return std::nullopt;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && starts_with_ignoring_case(a, b);
}

// https://url.spec.whatwg.org/#single-dot-path-segment and the double-dot
// one after it: the parser removes these, their encoded forms too.
bool is_single_dot(std::string_view segment) { return segment == "." || equals_ignoring_case(segment, "%2e"); }
bool is_double_dot(std::string_view segment) {
  return segment == ".." || equals_ignoring_case(segment, ".%2e") || equals_ignoring_case(segment, "%2e.") ||
         equals_ignoring_case(segment, "%2e%2e");
}

// Whether the path's dot segments climb above its root. The parser would
// stop them there without a word, so this is seen only before parsing.
bool leaves_root(std::string_view path) {
  int depth = 0;
  std::size_t start = 1;  // past the leading "/"
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (is_double_dot(segment)) {
      if (--depth < 0) return true;
    } else if (!is_single_dot(segment) && end != path.size()) {
      ++depth;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

Reading read_link(std::string_view argument, std::string_view scheme, const url::Url& start,
                  const AccessTable& table, std::string_view window_label) {
  const std::string prefix = std::string(scheme) + ":";
  if (argument.size() > kMaxLength) {
    // Not parsed at all; said only of what is plainly meant as a link.
    if (starts_with_ignoring_case(argument, prefix)) return refused("longer than 8192 bytes");
    return {};
  }
  auto parsed = url::parse(argument);
  if (!parsed) {
    if (starts_with_ignoring_case(argument, prefix)) return refused("is not a valid address");
    return {};
  }
  if (parsed->scheme != scheme) return {};

  // The parser drops tabs and newlines and trims blanks and controls from the
  // ends; a link that needed that is not taken as it was written.
  if (std::any_of(argument.begin(), argument.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
      })) {
    return refused("contains control characters");
  }
  if (!starts_with_ignoring_case(argument, prefix) || argument.back() == ' ') {
    return refused("has blanks around it");
  }
  const auto tail = after_open(argument.substr(prefix.size()));
  if (!tail) return refused("does not lead to " + prefix + "//open/");

  std::string rest(*tail);
  if (rest.empty() || rest.front() != '/') rest.insert(rest.begin(), '/');
  if (rest.find('\\') != std::string::npos) return refused("contains a backslash");
  const std::string_view path = std::string_view(rest).substr(0, rest.find_first_of("?#"));
  // Dot segments are gone once parsed, and with them any sign of climbing.
  if (contains_ignoring_case(path, "%2e")) return refused("has a percent-encoded dot in its path");
  if (leaves_root(path)) return refused("leads outside the app");

  // Everything else is judged on the address the link becomes: parsing
  // removes dot segments, so "/.//host/x" only turns into "//host/x" there,
  // which a page reading location.pathname would take for another host.
  const std::string origin = start.origin();
  auto mapped = url::parse(origin + rest);
  if (!mapped) return refused("does not make an address: " + mapped.error().message);
  if (mapped->origin() != origin || !mapped->username.empty() || !mapped->password.empty()) {
    return refused("leads to another origin");
  }
  const std::string mapped_path = mapped->pathname();
  if (mapped_path.starts_with("//")) return refused("names another host");
  if (contains_ignoring_case(mapped_path, "%2f") || contains_ignoring_case(mapped_path, "%5c")) {
    return refused("has a percent-encoded slash or backslash in its path");
  }
  std::string address = mapped->href();
  if (address.size() > kMaxLength) return refused("leads to an address longer than 8192 bytes");
  // A link leads only where a page may drive the window.
  if (!admits_window_commands(table, window_label, address)) return refused("leads to an address the app does not admit");
  return {Reading::Kind::Mapped, std::move(address)};
}

std::optional<std::string> main_window_link(std::span<const std::string> args, const AppContext& context,
                                            const LogLine& log) {
  const auto& windows = context.config.windows;
  const auto main = std::find_if(windows.begin(), windows.end(),
                                 [](const WindowSettings& w) { return w.label == kMainWindowLabel; });
  if (main == windows.end() || args.empty()) return std::nullopt;
  auto start = url::parse(start_address(context.config, *main));
  if (!start) return std::nullopt;
  std::optional<std::string> chosen;
  for (const std::string& argument : args.subspan(1)) {
    Reading reading = read_link(argument, build::kUrlScheme, *start, context.access_table, main->label);
    if (reading.kind == Reading::Kind::Mapped) {
      chosen = std::move(reading.text);
    } else if (reading.kind == Reading::Kind::Refused && log) {
      log("ignored a link of the " + std::string(build::kUrlScheme) + ": scheme: it " + reading.text);
    }
  }
  return chosen;
}

}  // namespace quorin::app_link
