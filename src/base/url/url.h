#pragma once
// WHATWG URL Standard parser and serialisers (https://url.spec.whatwg.org/).
// Input and output are UTF-8; callers with UTF-16 input replace lone surrogates
// with U+FFFD first, as the standard's USVString conversion does.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorin::url {

struct ParseError {
  std::string message;
};

// States of the basic URL parser (https://url.spec.whatwg.org/#concept-basic-url-parser);
// the ones that may be given as a state override are used by URL Pattern canonicalisation.
enum class State {
  SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority,
  Relative, RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes,
  Authority, Host, Hostname, Port, File, FileSlash, FileHost, PathStart, Path,
  OpaquePath, Query, Fragment,
};

// A URL record (https://url.spec.whatwg.org/#concept-url).
struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;    // serialised host; IPv6 in brackets
  std::optional<std::uint16_t> port;  // absent when default or not given
  bool has_opaque_path = false;
  std::vector<std::string> path;      // an opaque path is path[0]
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const;

  // The URL API's getters (https://url.spec.whatwg.org/#api).
  std::string href() const;
  std::string origin() const;  // "null" for an opaque origin
  std::string protocol() const;
  std::string host_with_port() const;  // the `host` getter
  std::string hostname() const;
  std::string port_string() const;
  std::string pathname() const;
  std::string search() const;
  std::string hash() const;
};

std::expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);
std::expected<Url, ParseError> parse(std::string_view input, std::string_view base);

// The basic URL parser run with `url` given and a state override (as the URL
// setters run it). Failure leaves `url` in whatever state the standard leaves it.
std::expected<void, ParseError> parse_with_override(std::string_view input, Url& url,
                                                    State state_override);

// The URL API's username/password setters' encoding (userinfo percent-encode set).
void set_username(Url& url, std::string_view value);
void set_password(Url& url, std::string_view value);

std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

}  // namespace quorin::url
