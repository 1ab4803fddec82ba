// URL serialisers and the URL API's getters (https://url.spec.whatwg.org/#url-serializing,
// https://url.spec.whatwg.org/#api).
#include <string>
#include <string_view>

#include "base/url/url.h"

namespace quorin::url {
namespace {

constexpr std::string_view kOpaqueOrigin = "null";

// https://url.spec.whatwg.org/#url-path-serializer
void append_path(std::string& out, const Url& url) {
  if (url.has_opaque_path) {
    if (!url.path.empty()) out += url.path[0];
    return;
  }
  for (const auto& segment : url.path) {
    out += '/';
    out += segment;
  }
}

// The origin's serialisation (https://html.spec.whatwg.org/multipage/browsers.html#ascii-serialisation-of-an-origin)
// for a tuple origin.
std::string tuple_origin(const Url& url) {
  std::string out = url.scheme;
  out += "://";
  out += url.host.value_or("");
  if (url.port) {
    out += ':';
    out += std::to_string(*url.port);
  }
  return out;
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// https://url.spec.whatwg.org/#special-scheme
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool Url::is_special() const { return is_special_scheme(scheme); }

// https://url.spec.whatwg.org/#concept-url-serializer
std::string Url::href() const {
  std::string out;
  out.reserve(scheme.size() + username.size() + password.size() + host.value_or("").size() + 16 +
              (query ? query->size() : 0) + (fragment ? fragment->size() : 0));
  out += scheme;
  out += ':';
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += *host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  }
  // Keeps a path starting with an empty segment from reading back as a host.
  if (!host && !has_opaque_path && path.size() > 1 && path[0].empty()) out += "/.";
  append_path(out, *this);
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

// https://url.spec.whatwg.org/#concept-url-origin
std::string Url::origin() const {
  if (scheme == "blob") {
    const auto path_url = parse(pathname());
    if (path_url && (path_url->scheme == "http" || path_url->scheme == "https" || path_url->scheme == "file")) {
      return path_url->origin();
    }
    return std::string(kOpaqueOrigin);
  }
  if (scheme == "ftp" || scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss") {
    return tuple_origin(*this);
  }
  // "file" origins are left to the implementation; like browsers, they are opaque here.
  return std::string(kOpaqueOrigin);
}

// https://url.spec.whatwg.org/#dom-url-protocol
std::string Url::protocol() const { return scheme + ":"; }

// https://url.spec.whatwg.org/#dom-url-host
std::string Url::host_with_port() const {
  if (!host) return {};
  if (!port) return *host;
  return *host + ":" + std::to_string(*port);
}

// https://url.spec.whatwg.org/#dom-url-hostname
std::string Url::hostname() const { return host.value_or(""); }

// https://url.spec.whatwg.org/#dom-url-port
std::string Url::port_string() const { return port ? std::to_string(*port) : std::string(); }

// https://url.spec.whatwg.org/#dom-url-pathname
std::string Url::pathname() const {
  std::string out;
  append_path(out, *this);
  return out;
}

// https://url.spec.whatwg.org/#dom-url-search
std::string Url::search() const {
  if (!query || query->empty()) return {};
  return "?" + *query;
}

// https://url.spec.whatwg.org/#dom-url-hash
std::string Url::hash() const {
  if (!fragment || fragment->empty()) return {};
  return "#" + *fragment;
}

}  // namespace quorin::url
