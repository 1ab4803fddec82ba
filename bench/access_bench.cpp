// Cost of the access decision the bridge makes for every page call: parsing
// the page address, matching it against the table's patterns, and the whole
// decision, for admitted origins and for strangers.
#include <benchmark/benchmark.h>

#include <string>

#include "base/url/url.h"
#include "base/urlpattern/urlpattern.h"
#include "config/access_table.h"
#include "config/build_settings.h"
#include "shell/access.h"

namespace {

const std::string kProductionPage = std::string(quorin::build::kProductionOrigin) + "/workspace/42/board?view=grid#card-7";
const std::string kDevServerPage = "http://localhost:3000/index.html?debug=1";
const std::string kStrangerPage = "https://evil.example/phish/login?next=%2Fhome#top";
const std::string kUserinfoTrick = "https://app.quorin.example@evil.example/";

const quorin::AccessTable& table() {
  static const quorin::AccessTable t = *quorin::build_access_table();
  return t;
}

void parse_url(benchmark::State& state, const std::string& address) {
  for (auto _ : state) {
    auto parsed = quorin::url::parse(address);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK_CAPTURE(parse_url, production_page, kProductionPage);
BENCHMARK_CAPTURE(parse_url, dev_server_page, kDevServerPage);
BENCHMARK_CAPTURE(parse_url, stranger_page, kStrangerPage);

// One pattern of the table (entry 9, the production origin with "/*"); test()
// parses the address first.
void pattern_test(benchmark::State& state, const std::string& address) {
  const auto& pattern = std::get<quorin::RemotePattern>(table().commands.at("desktop_window_close")[8].context);
  for (auto _ : state) {
    auto matched = pattern.compiled.test(address);
    benchmark::DoNotOptimize(matched);
  }
}
BENCHMARK_CAPTURE(pattern_test, production_page, kProductionPage);
BENCHMARK_CAPTURE(pattern_test, stranger_page, kStrangerPage);

// Components matched on an already parsed address: the pattern work alone.
void pattern_exec_components(benchmark::State& state, const std::string& address) {
  const auto& pattern = std::get<quorin::RemotePattern>(table().commands.at("desktop_window_close")[8].context);
  auto parsed = *quorin::url::parse(address);
  quorin::urlpattern::UrlPatternInit init;
  init.protocol = parsed.scheme;
  init.hostname = parsed.host;
  init.pathname = parsed.pathname();
  init.search = parsed.query.value_or("");
  init.hash = parsed.fragment.value_or("");
  for (auto _ : state) {
    auto matched = pattern.compiled.test(init);
    benchmark::DoNotOptimize(matched);
  }
}
BENCHMARK_CAPTURE(pattern_exec_components, production_page, kProductionPage);

void decide(benchmark::State& state, const std::string& key, const std::string& address) {
  quorin::CallOrigin origin{quorin::CallOrigin::Kind::Remote, address};
  for (auto _ : state) {
    auto decision = quorin::decide_access(table(), key, "main", "main", origin);
    benchmark::DoNotOptimize(decision);
  }
}
BENCHMARK_CAPTURE(decide, production_page, std::string("install_desktop_update"), kProductionPage);
BENCHMARK_CAPTURE(decide, dev_server_page, std::string("install_desktop_update"), kDevServerPage);
BENCHMARK_CAPTURE(decide, stranger_refused, std::string("install_desktop_update"), kStrangerPage);
BENCHMARK_CAPTURE(decide, userinfo_trick_refused, std::string("install_desktop_update"), kUserinfoTrick);
BENCHMARK_CAPTURE(decide, unknown_builtin_refused, std::string("plugin:window|close"), kProductionPage);
BENCHMARK_CAPTURE(decide, unknown_bare_name, std::string("open_calculator"), kStrangerPage);

// A component with a regexp group goes to std::regex: for comparison.
void regexp_component(benchmark::State& state) {
  quorin::urlpattern::UrlPatternInit init;
  init.pathname = "/workspace/:id(\\d+)/*";
  auto pattern = *quorin::urlpattern::UrlPattern::create(init);
  for (auto _ : state) {
    auto matched = pattern.test(kProductionPage);
    benchmark::DoNotOptimize(matched);
  }
}
BENCHMARK(regexp_component);

}  // namespace
