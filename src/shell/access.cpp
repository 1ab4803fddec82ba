#include "shell/access.h"

#include "base/glob.h"
#include "base/url/url.h"

namespace quorin {
namespace {

constexpr std::string_view kBuiltinPrefix = "plugin:";
constexpr std::string_view kAclRefusalHead = "Command ";
constexpr std::string_view kAclRefusalTail = " not allowed by ACL";
// The wildcard a remote pattern's left-out path, query and fragment become.
constexpr std::string_view kAny = "*";

bool any_glob(const std::vector<std::string>& patterns, std::string_view label) {
  for (const std::string& pattern : patterns) {
    if (glob_match(pattern, label)) return true;
  }
  return false;
}

// `page` is the calling page's parsed address, or null for a local page or an
// address that does not parse; such an address admits nothing remote, nor
// does one the matcher cannot decide on.
bool context_matches(const AccessContext& context, const CallOrigin& origin, const url::Url* page) {
  if (std::holds_alternative<LocalContext>(context)) return origin.kind == CallOrigin::Kind::Local;
  if (origin.kind != CallOrigin::Kind::Remote || !page) return false;
  auto matched = std::get<RemotePattern>(context).compiled.test(*page);
  return matched && *matched;
}

}  // namespace

Result<RemotePattern> RemotePattern::compile(std::string text) {
  auto invalid = [&](const std::string& why) {
    std::string message = "invalid address pattern \"";
    message += text;
    message += "\": ";
    message += why;
    return fail(std::move(message));
  };
  // Parse into components first so the defaults apply to exactly what the
  // text leaves out, then compile from the components.
  auto init = urlpattern::parse_constructor_string(text);
  if (!init) return invalid(init.error().message);
  if (!init->protocol) return invalid("no scheme");
  if (!init->search || init->search->empty()) init->search.emplace(kAny);
  if (!init->hash || init->hash->empty()) init->hash.emplace(kAny);
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname.emplace(kAny);
  auto compiled = urlpattern::UrlPattern::create(*init);
  if (!compiled) return invalid(compiled.error().message);
  return RemotePattern{std::move(text), std::move(*compiled)};
}

AccessDecision decide_access(const AccessTable& table, std::string_view key, std::string_view window_label,
                             std::string_view webview_label, const CallOrigin& origin) {
  auto found = table.commands.find(key);
  if (found == table.commands.end()) {
    if (key.starts_with(kBuiltinPrefix)) return std::unexpected(AccessRefusal{});
    return std::vector<const AccessEntry*>{};
  }
  // Parsed once for all the entries, as each pattern's test would parse it.
  std::optional<url::Url> page;
  if (origin.kind == CallOrigin::Kind::Remote) {
    if (auto parsed = url::parse(origin.url)) page = std::move(*parsed);
  }
  std::vector<const AccessEntry*> kept;
  for (const AccessEntry& entry : found->second) {
    if (!context_matches(entry.context, origin, page ? &*page : nullptr)) continue;
    if (any_glob(entry.webviews, webview_label) || any_glob(entry.windows, window_label)) kept.push_back(&entry);
  }
  if (kept.empty()) return std::unexpected(AccessRefusal{});
  return kept;
}

AccessCache::AccessCache(const AccessTable& table, std::string window_label, std::string webview_label)
    : table_(table), window_label_(std::move(window_label)), webview_label_(std::move(webview_label)) {
  for (const auto& [key, entries] : table_.commands) keys_.push_back(key);
}

const AccessDecision& AccessCache::decide(std::string_view key, const CallOrigin& origin) {
  std::size_t index = 0;
  while (index < keys_.size() && keys_[index] != key) ++index;
  // Names outside the table are decided without the address; local pages are
  // not remembered (this shell serves none).
  if (index == keys_.size() || origin.kind != CallOrigin::Kind::Remote) {
    uncached_ = decide_access(table_, key, window_label_, webview_label_, origin);
    return uncached_;
  }
  auto found = by_address_.find(std::string_view(origin.url));
  if (found == by_address_.end()) {
    if (by_address_.size() >= kMaxAddresses) by_address_.clear();
    found = by_address_.emplace(origin.url, PerAddress(keys_.size())).first;
  }
  std::optional<AccessDecision>& slot = found->second[index];
  if (!slot) slot = decide_access(table_, key, window_label_, webview_label_, origin);
  return *slot;
}

std::string acl_refusal_text(std::string_view command) {
  std::string text(kAclRefusalHead);
  text += command;
  text += kAclRefusalTail;
  return text;
}

}  // namespace quorin
