// Host parsing of domains held to toascii.json, as url/toascii.any.js runs it:
// each input goes through the URL parser as "https://" + input + "/x", and
// through the `host` and `hostname` setters of the URL "https://x/x".
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/url/url.h"
#include "harness.h"

namespace {

using nlohmann::json;
using quorin::url::State;
using quorin::url::Url;

using quorin_test::ExactBuffer;

std::string quoted(const std::string& text) { return json(text).dump(); }

// The first difference between what the URL parser made and what the data
// expects, or nothing.
std::optional<std::string> check_constructor(const std::string& input, const json& output) {
  ExactBuffer buffer("https://" + input + "/x");
  const auto url = quorin::url::parse(buffer.view());
  if (output.is_null()) {
    if (url) return "expected failure, got host " + quoted(url->host_with_port());
    return std::nullopt;
  }
  if (!url) return "expected host " + output.dump() + ", got failure: " + url.error().message;
  const auto expected = output.get<std::string>();
  if (url->host_with_port() != expected) return "host " + quoted(url->host_with_port()) + ", expected " + quoted(expected);
  if (url->hostname() != expected) return "hostname " + quoted(url->hostname()) + ", expected " + quoted(expected);
  if (url->pathname() != "/x") return "pathname " + quoted(url->pathname());
  if (url->href() != "https://" + expected + "/x") return "href " + quoted(url->href());
  return std::nullopt;
}

// The `host` or `hostname` setter: a failure leaves the host as it was.
std::optional<std::string> check_setter(const std::string& input, const json& output, bool hostname) {
  auto url = quorin::url::parse("https://x/x");
  if (!url) return std::string("cannot parse https://x/x");
  ExactBuffer buffer(input);
  (void)quorin::url::parse_with_override(buffer.view(), *url, hostname ? State::Hostname : State::Host);
  const std::string got = hostname ? url->hostname() : url->host_with_port();
  const std::string expected = output.is_null() ? "x" : output.get<std::string>();
  if (got != expected) {
    return std::string(hostname ? "hostname" : "host") + " setter gave " + quoted(got) + ", expected " + quoted(expected);
  }
  return std::nullopt;
}

conformance::SuiteReport run_toascii(const std::filesystem::path& wpt_dir, const std::filesystem::path&) {
  conformance::SuiteReport report;
  report.file = "toascii.json";
  const auto file = wpt_dir / "toascii.json";
  if (!std::filesystem::exists(file)) {
    report.failed = 1;
    report.failures.push_back("data file missing: " + file.string());
    return report;
  }
  for (const auto& entry : json::parse(conformance::read_json_text(file))) {
    if (!entry.is_object()) continue;  // comments
    const auto input = entry["input"].get<std::string>();
    const json& output = entry["output"];
    for (const auto& problem : {check_constructor(input, output), check_setter(input, output, false),
                                check_setter(input, output, true)}) {
      if (!problem) {
        ++report.passed;
      } else {
        ++report.failed;
        report.failures.push_back("input " + quoted(input) + ": " + *problem);
      }
    }
  }
  return report;
}

const conformance::SuiteRegistrar registrar("toascii", run_toascii);

}  // namespace
