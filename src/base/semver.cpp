#include "base/semver.h"

#include <limits>

namespace quorin {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    out.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

Error invalid(std::string_view text, std::string_view why) {
  return Error{"invalid semantic version \"" + std::string(text) + "\": " + std::string(why)};
}

}  // namespace

// https://semver.org/spec/v2.0.0.html#backusnaur-form-grammar-for-valid-semver-versions
Result<SemVer> parse_semver(std::string_view text) {
  std::string_view rest = text;
  std::string_view build_text, pre_text;
  bool has_build = false, has_pre = false;
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    build_text = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    has_build = true;
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre_text = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    has_pre = true;
  }
  auto core = split_dots(rest);
  if (core.size() != 3) return std::unexpected(invalid(text, "expected major.minor.patch"));
  SemVer version;
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    std::string_view part = core[i];
    if (part.empty()) return std::unexpected(invalid(text, "empty version number"));
    for (char c : part) {
      if (!is_digit(c)) return std::unexpected(invalid(text, "version numbers are decimal digits"));
    }
    if (part.size() > 1 && part[0] == '0') return std::unexpected(invalid(text, "leading zero in a version number"));
    std::uint64_t value = 0;
    for (char c : part) {
      auto digit = static_cast<std::uint64_t>(c - '0');
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        return std::unexpected(invalid(text, "version number too large"));
      }
      value = value * 10 + digit;
    }
    *fields[i] = value;
  }
  auto identifiers = [&](std::string_view list, bool numeric_rule,
                         std::vector<std::string>& out) -> Result<void> {
    for (std::string_view id : split_dots(list)) {
      if (id.empty()) return std::unexpected(invalid(text, "empty identifier"));
      bool numeric = true;
      for (char c : id) {
        if (!is_identifier_char(c)) return std::unexpected(invalid(text, "identifiers are [0-9A-Za-z-]"));
        numeric = numeric && is_digit(c);
      }
      if (numeric_rule && numeric && id.size() > 1 && id[0] == '0') {
        return std::unexpected(invalid(text, "leading zero in a numeric pre-release identifier"));
      }
      out.emplace_back(id);
    }
    return {};
  };
  if (has_pre) {
    if (auto r = identifiers(pre_text, true, version.pre_release); !r) return std::unexpected(r.error());
  }
  if (has_build) {
    if (auto r = identifiers(build_text, false, version.build); !r) return std::unexpected(r.error());
  }
  return version;
}

}  // namespace quorin
