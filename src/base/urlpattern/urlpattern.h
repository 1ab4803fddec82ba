#pragma once
// WHATWG URL Pattern Standard (https://urlpattern.spec.whatwg.org/).
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace quorin::url {
struct Url;
}

namespace quorin::urlpattern {

struct UrlPatternInit {
  std::optional<std::string> protocol, username, password, hostname, port, pathname,
      search, hash, base_url;
};

struct Options {
  bool ignore_case = false;
};

using Input = std::variant<std::string, UrlPatternInit>;

struct ComponentResult {
  std::string input;
  std::vector<std::pair<std::string, std::optional<std::string>>> groups;  // in pattern order
};

struct Result {
  std::vector<Input> inputs;
  ComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

class UrlPattern {
 public:
  // A TypeError of the standard comes back as an Error; a regexp group the
  // engine cannot honour is refused here, never matched loosely.
  static quorin::Result<UrlPattern> create(std::string_view pattern,
                                           std::optional<std::string_view> base_url = {},
                                           Options options = {});
  static quorin::Result<UrlPattern> create(const UrlPatternInit& init, Options options = {});

  quorin::Result<bool> test(const Input& input,
                            std::optional<std::string_view> base_url = {}) const;
  quorin::Result<std::optional<urlpattern::Result>> exec(
      const Input& input, std::optional<std::string_view> base_url = {}) const;
  // The standard's match given a URL record: a caller that tests one address
  // against many patterns parses it once.
  quorin::Result<bool> test(const url::Url& url) const;

  // The component pattern strings (the standard's getters).
  const std::string& protocol() const;
  const std::string& username() const;
  const std::string& password() const;
  const std::string& hostname() const;
  const std::string& port() const;
  const std::string& pathname() const;
  const std::string& search() const;
  const std::string& hash() const;
  bool has_regexp_groups() const;

  UrlPattern(const UrlPattern&);
  UrlPattern(UrlPattern&&) noexcept;
  UrlPattern& operator=(const UrlPattern&);
  UrlPattern& operator=(UrlPattern&&) noexcept;
  ~UrlPattern();

  struct Impl;

 private:
  explicit UrlPattern(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The standard's constructor string parser
// (https://urlpattern.spec.whatwg.org/#parse-a-constructor-string): the
// components a pattern string spells out, before any default or base URL is
// applied. A caller that wants its own defaults fills the gaps and compiles the
// result with UrlPattern::create(init).
quorin::Result<UrlPatternInit> parse_constructor_string(std::string_view pattern);

}  // namespace quorin::urlpattern
