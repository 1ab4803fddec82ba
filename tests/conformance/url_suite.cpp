// URL parsing held to the web-platform-tests data: urltestdata.json (and our own cases of the
// same shape in urltestdata-extra.json) and the UTF-8 column of percent-encoding.json.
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
using quorin::url::Url;

using quorin_test::ExactBuffer;

std::expected<Url, quorin::url::ParseError> parse_exact(const std::string& input,
                                                        const std::optional<std::string>& base) {
  ExactBuffer input_buffer(input);
  if (!base) return quorin::url::parse(input_buffer.view());
  ExactBuffer base_buffer(*base);
  return quorin::url::parse(input_buffer.view(), base_buffer.view());
}

std::string describe(const json& entry) {
  std::string text = "input " + json(entry.value("input", "")).dump();
  if (entry.contains("base") && entry["base"].is_string()) text += " base " + entry["base"].dump();
  return text;
}

json read_data(const std::filesystem::path& file, conformance::SuiteReport& report) {
  if (!std::filesystem::exists(file)) {
    report.failed = 1;
    report.failures.push_back("data file missing: " + file.string());
    return json::array();
  }
  return json::parse(conformance::read_json_text(file));
}

// One case of urltestdata.json, as url/url-constructor.any.js checks it.
std::optional<std::string> check_url_case(const json& entry) {
  std::optional<std::string> base;
  if (entry.contains("base") && entry["base"].is_string()) base = entry["base"].get<std::string>();
  const auto url = parse_exact(entry["input"].get<std::string>(), base);
  if (entry.value("failure", false)) {
    if (url) return "expected failure, got " + url->href();
    return std::nullopt;
  }
  if (!url) return "unexpected failure: " + url.error().message;
  const std::pair<const char*, std::string> actual[] = {
      {"href", url->href()},         {"protocol", url->protocol()}, {"username", url->username},
      {"password", url->password},   {"host", url->host_with_port()}, {"hostname", url->hostname()},
      {"port", url->port_string()},  {"pathname", url->pathname()}, {"search", url->search()},
      {"hash", url->hash()},         {"origin", url->origin()},
  };
  std::string mismatches;
  for (const auto& [key, value] : actual) {
    if (!entry.contains(key)) continue;  // "origin" is only given for some cases
    const auto expected = entry[key].get<std::string>();
    if (value != expected) mismatches += std::string(key) + " " + json(value).dump() + " != " + json(expected).dump() + "; ";
  }
  if (mismatches.empty()) return std::nullopt;
  return mismatches;
}

conformance::SuiteReport run_url_file(const std::filesystem::path& file) {
  conformance::SuiteReport report;
  report.file = file.filename().string();
  for (const auto& entry : read_data(file, report)) {
    if (!entry.is_object()) continue;  // comments
    if (auto failure = check_url_case(entry)) {
      ++report.failed;
      report.failures.push_back(describe(entry) + ": " + *failure);
    } else {
      ++report.passed;
    }
  }
  return report;
}

conformance::SuiteReport run_urltestdata(const std::filesystem::path& wpt_dir, const std::filesystem::path&) {
  return run_url_file(wpt_dir / "urltestdata.json");
}

conformance::SuiteReport run_urltestdata_extra(const std::filesystem::path&, const std::filesystem::path& extra_dir) {
  return run_url_file(extra_dir / "urltestdata-extra.json");
}

// url/percent-encoding.window.js: the query is encoded in the document's encoding and the
// fragment always in UTF-8. This parser only ever encodes as UTF-8, so the UTF-8 column is
// checked for both and the other encodings are listed as skipped.
conformance::SuiteReport run_percent_encoding(const std::filesystem::path& wpt_dir, const std::filesystem::path&) {
  conformance::SuiteReport report;
  report.file = "percent-encoding.json";
  for (const auto& entry : read_data(wpt_dir / report.file, report)) {
    if (!entry.is_object()) continue;
    const auto input = entry["input"].get<std::string>();
    const auto& output = entry["output"];
    std::string other_encodings;
    for (const auto& [encoding, value] : output.items()) {
      if (encoding != "utf-8") other_encodings += (other_encodings.empty() ? "" : ", ") + encoding;
    }
    if (!other_encodings.empty()) {
      report.skipped.push_back(describe(entry) + ": " + other_encodings +
                               " not applicable, queries are always encoded as UTF-8");
    }
    if (!output.contains("utf-8")) continue;
    const auto expected = output["utf-8"].get<std::string>();
    const auto url = parse_exact("https://doesnotmatter.invalid/?" + input + "#" + input, std::nullopt);
    if (!url) {
      ++report.failed;
      report.failures.push_back(describe(entry) + ": unexpected failure");
    } else if (url->search() != "?" + expected || url->hash() != "#" + expected) {
      ++report.failed;
      report.failures.push_back(describe(entry) + ": search " + url->search() + " hash " + url->hash() +
                                " expected " + expected);
    } else {
      ++report.passed;
    }
  }
  return report;
}

const conformance::SuiteRegistrar kUrlTestData("url", run_urltestdata);
const conformance::SuiteRegistrar kUrlTestDataExtra("url-extra", run_urltestdata_extra);
const conformance::SuiteRegistrar kPercentEncoding("url-percent-encoding", run_percent_encoding);

}  // namespace
