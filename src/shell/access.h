#pragma once
// Which page may call which command: the origin-based access table and the
// decision the bridge makes for every call before it reaches a command.
#include <map>
#include <optional>
#include <string>
#include <string_view>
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
std::expected<std::vector<const AccessEntry*>, AccessRefusal> decide_access(
    const AccessTable& table, std::string_view key, std::string_view window_label,
    std::string_view webview_label, const CallOrigin& origin);

std::string acl_refusal_text(std::string_view command);

}  // namespace quorin
