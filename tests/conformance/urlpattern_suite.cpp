// URL Pattern construction and matching against the web-platform-tests data
// (urlpatterntestdata.json) and our own cases of the same shape.
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "base/urlpattern/urlpattern.h"
#include "harness.h"

namespace {

using nlohmann::json;
using quorin::urlpattern::ComponentResult;
using quorin::urlpattern::Input;
using quorin::urlpattern::Options;
using quorin::urlpattern::UrlPattern;
using quorin::urlpattern::UrlPatternInit;

constexpr double kRequiredPassRatio = 0.97;
// Refusals of our own, by design, rather than disagreements with the standard.
constexpr const char* kEngineRefusal = "not supported by the matching engine";

// The dictionary members as JavaScript names them.
constexpr std::pair<const char*, std::optional<std::string> UrlPatternInit::*> kInitMembers[] = {
    {"protocol", &UrlPatternInit::protocol}, {"username", &UrlPatternInit::username},
    {"password", &UrlPatternInit::password}, {"hostname", &UrlPatternInit::hostname},
    {"port", &UrlPatternInit::port},         {"pathname", &UrlPatternInit::pathname},
    {"search", &UrlPatternInit::search},     {"hash", &UrlPatternInit::hash},
    {"baseURL", &UrlPatternInit::base_url},
};

// A JavaScript caller passes any object as a dictionary; unknown members are ignored.
UrlPatternInit to_init(const json& object) {
  UrlPatternInit init;
  for (const auto& [key, member] : kInitMembers) {
    if (object.contains(key) && object[key].is_string()) init.*member = object[key].get<std::string>();
  }
  return init;
}

Input to_input(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  return to_init(value);
}

// The constructor's overloads: (input, baseURL, options) and (input, options).
quorin::Result<UrlPattern> construct(const json& args) {
  if (args.empty()) return UrlPattern::create(UrlPatternInit{});
  const json& input = args[0];
  std::optional<std::string> base;
  Options options;
  std::size_t next = 1;
  if (args.size() > next && args[next].is_string()) {
    base = args[next].get<std::string>();
    ++next;
  } else if (args.size() > next + 1) {
    // (input, options, x): the second argument is read as a string base URL and
    // the third is not a dictionary, so the call is a TypeError in JavaScript.
    return std::unexpected(quorin::Error{"options where a base URL belongs"});
  }
  if (args.size() > next) {
    if (!args[next].is_object()) return std::unexpected(quorin::Error{"options is not a dictionary"});
    options.ignore_case = args[next].value("ignoreCase", false);
  }
  if (input.is_string()) return UrlPattern::create(input.get<std::string>(), base, options);
  if (base) return std::unexpected(quorin::Error{"a base URL with a dictionary input"});
  return UrlPattern::create(to_init(input), options);
}

// Each component's pattern getter and its part of an exec() result.
struct Component {
  const char* name;
  const std::string& (UrlPattern::*pattern)() const;
  ComponentResult quorin::urlpattern::Result::*result;
};
constexpr Component kComponents[] = {
    {"protocol", &UrlPattern::protocol, &quorin::urlpattern::Result::protocol},
    {"username", &UrlPattern::username, &quorin::urlpattern::Result::username},
    {"password", &UrlPattern::password, &quorin::urlpattern::Result::password},
    {"hostname", &UrlPattern::hostname, &quorin::urlpattern::Result::hostname},
    {"port", &UrlPattern::port, &quorin::urlpattern::Result::port},
    {"pathname", &UrlPattern::pathname, &quorin::urlpattern::Result::pathname},
    {"search", &UrlPattern::search, &quorin::urlpattern::Result::search},
    {"hash", &UrlPattern::hash, &quorin::urlpattern::Result::hash},
};

// Unknown names fall to the hash, as the data only names the eight components.
const Component& component_named(std::string_view name) {
  for (const auto& component : kComponents) {
    if (name == component.name) return component;
  }
  return kComponents[std::size(kComponents) - 1];
}

const std::string& getter(const UrlPattern& p, std::string_view component) {
  return (p.*component_named(component).pattern)();
}

json input_to_json(const Input& input) {
  if (const auto* s = std::get_if<std::string>(&input)) return *s;
  const auto& init = std::get<UrlPatternInit>(input);
  json out = json::object();
  for (const auto& [key, member] : kInitMembers) {
    if (init.*member) out[key] = *(init.*member);
  }
  return out;
}

// Returns the empty string when the case passes, otherwise why it does not.
std::string run_case(const json& entry) {
  auto pattern = construct(entry.value("pattern", json::array()));
  const json expected_obj = entry.value("expected_obj", json());
  if (expected_obj.is_string() && expected_obj == "error") {
    return pattern ? "constructed, expected a TypeError" : "";
  }
  if (!pattern) return "construction failed: " + pattern.error().message;
  if (expected_obj.is_object()) {
    for (auto& [component, value] : expected_obj.items()) {
      const std::string& actual = getter(*pattern, component);
      if (actual != value.get<std::string>()) {
        return component + " is '" + actual + "', expected '" + value.get<std::string>() + "'";
      }
    }
  }
  if (!entry.contains("expected_match")) return "";
  const json inputs = entry.value("inputs", json::array());
  Input input = inputs.empty() ? Input(UrlPatternInit{}) : to_input(inputs[0]);
  std::optional<std::string> base;
  if (inputs.size() > 1) {
    if (!inputs[1].is_string()) return "unsupported inputs shape";
    base = inputs[1].get<std::string>();
  }
  auto result = pattern->exec(input, base);
  auto tested = pattern->test(input, base);
  const json& expected = entry["expected_match"];
  if (expected.is_string() && expected == "error") {
    return result ? "matched without error, expected a TypeError" : "";
  }
  if (!result) return "exec failed: " + result.error().message;
  if (!tested || *tested != result->has_value()) return "test() and exec() disagree";
  if (expected.is_null()) return result->has_value() ? "matched, expected no match" : "";
  if (!result->has_value()) return "no match, expected a match";
  const auto& r = **result;
  json expected_inputs = expected.contains("inputs") ? expected["inputs"] : inputs;
  if (expected_inputs.empty()) expected_inputs = json::array({json::object()});
  json actual_inputs = json::array();
  for (const Input& i : r.inputs) actual_inputs.push_back(input_to_json(i));
  if (actual_inputs != expected_inputs) return "inputs are " + actual_inputs.dump();
  const json empty_components = entry.value("exactly_empty_components", json::array());
  for (const Component& c : kComponents) {
    const char* component = c.name;
    json want;
    if (expected.contains(component)) {
      want = expected[component];
    } else {
      // An unlisted component is the empty input, matched by the default
      // wildcard (one group "0") unless the data says the pattern is empty.
      want = {{"input", ""}, {"groups", json::object()}};
      bool exactly_empty = false;
      for (const auto& e : empty_components) exactly_empty = exactly_empty || e == component;
      if (!exactly_empty) want["groups"]["0"] = "";
    }
    const ComponentResult& got = r.*c.result;
    if (got.input != want.value("input", std::string())) {
      return std::string(component) + " input is '" + got.input + "'";
    }
    json groups = json::object();
    for (const auto& [name, value] : got.groups) groups[name] = value ? json(*value) : json();
    if (groups != want.value("groups", json::object())) {
      return std::string(component) + " groups are " + groups.dump();
    }
  }
  return "";
}

conformance::SuiteReport run_file(const std::filesystem::path& file) {
  conformance::SuiteReport report;
  report.file = file.filename().string();
  report.required_pass_ratio = kRequiredPassRatio;
  json data;
  try {
    data = json::parse(conformance::read_json_text(file));
  } catch (const json::exception& e) {
    report.failed = 1;
    report.failures.push_back(std::string("cannot read the data file: ") + e.what());
    return report;
  }
  int index = 0;
  for (const json& entry : data) {
    std::string why = run_case(entry);
    if (why.empty()) {
      ++report.passed;
    } else {
      ++report.failed;
      std::string reason = why.find(kEngineRefusal) != std::string::npos ? "regex engine limit, " : "";
      report.failures.push_back("#" + std::to_string(index) + " " + entry["pattern"].dump() + ": " + reason + why);
    }
    ++index;
  }
  return report;
}

conformance::SuiteReport wpt_suite(const std::filesystem::path& wpt_dir, const std::filesystem::path&) {
  return run_file(wpt_dir / "urlpatterntestdata.json");
}
conformance::SuiteReport extra_suite(const std::filesystem::path&, const std::filesystem::path& extra_dir) {
  auto report = run_file(extra_dir / "urlpatterntestdata-extra.json");
  report.required_pass_ratio = 1.0;
  return report;
}

const conformance::SuiteRegistrar wpt_registrar("urlpattern", wpt_suite);
const conformance::SuiteRegistrar extra_registrar("urlpattern-extra", extra_suite);

}  // namespace
