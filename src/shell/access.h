#pragma once
// Which page may call which command: the origin-based access table and the
// decision the bridge makes for every call before it reaches a command.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/urlpattern/urlpattern.h"

namespace quorin {

struct RemotePattern {
  std::string text;                 // as configured
  urlpattern::UrlPattern compiled;  // with the query, fragment and path defaults applied

  static Result<RemotePattern> compile(std::string text);
};

struct LocalContext {};
using AccessContext = std::variant<LocalContext, RemotePattern>;

struct AccessEntry {
  AccessContext context;
  std::vector<std::string> windows;   // glob patterns over window labels
  std::vector<std::string> webviews;  // glob patterns over web-view labels
  std::optional<std::string> scope;
};

struct CallOrigin {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Remote;
  std::string url;  // the calling document's full address (Remote only)
};

struct AccessTable {
  std::map<std::string, std::vector<AccessEntry>, std::less<>> commands;
};

struct AccessRefusal {};

// The matching entries in table order (empty for a bare name that is not in
// the table), or a refusal.
using AccessDecision = std::expected<std::vector<const AccessEntry*>, AccessRefusal>;

AccessDecision decide_access(const AccessTable& table, std::string_view key, std::string_view window_label,
                             std::string_view webview_label, const CallOrigin& origin);

// decide_access for one web view, remembered per caller address. The table
// never changes while the program runs, so a decision made once for an address
// and a key stays right; a page that keeps changing its address (history
// entries, fragments) only ever costs the uncached decision, because the
// memory is bounded and starts over when full.
class AccessCache {
 public:
  AccessCache(const AccessTable& table, std::string window_label, std::string webview_label);

  const AccessDecision& decide(std::string_view key, const CallOrigin& origin);

  static constexpr std::size_t kMaxAddresses = 256;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  using PerAddress = std::vector<std::optional<AccessDecision>>;  // by key, in table order

  const AccessTable& table_;
  std::string window_label_;
  std::string webview_label_;
  std::vector<std::string_view> keys_;  // the table's keys, in its order
  std::unordered_map<std::string, PerAddress, Hash, std::equal_to<>> by_address_;
  AccessDecision uncached_;  // the last decision that is not remembered
};

std::string acl_refusal_text(std::string_view command);

}  // namespace quorin
