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

// 64 KB page addresses, which a page can choose: against components with two
// wildcards, where every place the first could end leaves many for the
// second, and against the access table. Matching takes time linear in the
// address; the pattern alone is measured on an address parsed beforehand.
const std::string kLong(64 * 1024, 'a');
const std::string kLongPathNoMatch = "https://h.example/" + kLong;
const std::string kLongPathMatch = "https://h.example/" + kLong + "b";
std::string long_host(std::string_view ending) {
  std::string host;
  while (host.size() < 64 * 1024) host += "a.";
  return "https://" + host + std::string(ending) + "/";
}
const std::string kLongHostNoMatch = long_host("examplf");
const std::string kLongHostMatch = long_host("example");

void two_wildcards(benchmark::State& state, quorin::urlpattern::UrlPatternInit init, const std::string& address) {
  const auto pattern = *quorin::urlpattern::UrlPattern::create(init);
  const auto parsed = *quorin::url::parse(address);
  bool expected = *pattern.test(parsed);
  for (auto _ : state) {
    auto matched = pattern.test(parsed);
    benchmark::DoNotOptimize(matched);
  }
  state.SetLabel(expected ? "match" : "no match");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * address.size()));
}
quorin::urlpattern::UrlPatternInit path_pattern(std::string pathname) {
  quorin::urlpattern::UrlPatternInit init;
  init.pathname = std::move(pathname);
  return init;
}
quorin::urlpattern::UrlPatternInit host_pattern(std::string hostname) {
  quorin::urlpattern::UrlPatternInit init;
  init.hostname = std::move(hostname);
  return init;
}
BENCHMARK_CAPTURE(two_wildcards, path_64k_no_match, path_pattern("/*a*b"), kLongPathNoMatch);
BENCHMARK_CAPTURE(two_wildcards, path_64k_match, path_pattern("/*a*b"), kLongPathMatch);
BENCHMARK_CAPTURE(two_wildcards, path_segments_64k, path_pattern("/:x/*a*b"), kLongPathNoMatch);
BENCHMARK_CAPTURE(two_wildcards, host_64k_no_match, host_pattern("*.*.example"), kLongHostNoMatch);
BENCHMARK_CAPTURE(two_wildcards, host_64k_match, host_pattern("*.*.example"), kLongHostMatch);

// The same pattern over addresses from 4 KB to 64 KB: the fitted complexity
// shows how the time grows with the address.
void two_wildcards_by_length(benchmark::State& state) {
  const auto pattern = *quorin::urlpattern::UrlPattern::create(path_pattern("/*a*b"));
  const auto parsed =
      *quorin::url::parse("https://h.example/" + std::string(static_cast<std::size_t>(state.range(0)), 'a'));
  for (auto _ : state) {
    auto matched = pattern.test(parsed);
    benchmark::DoNotOptimize(matched);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(two_wildcards_by_length)->RangeMultiplier(2)->Range(4 << 10, 64 << 10)->Complexity();

// The exec() form also collects the groups.
void two_wildcards_exec(benchmark::State& state, const std::string& address) {
  const auto pattern = *quorin::urlpattern::UrlPattern::create(path_pattern("/*a*b"));
  for (auto _ : state) {
    auto matched = pattern.exec(address);
    benchmark::DoNotOptimize(matched);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * address.size()));
}
BENCHMARK_CAPTURE(two_wildcards_exec, path_64k_match, kLongPathMatch);

const std::string kLongDevServerPage = "http://localhost:3000/" + kLong + "?" + kLong + "#" + kLong;
const std::string kLongStrangerPage = long_host("evil.example") + kLong;
BENCHMARK_CAPTURE(decide, dev_server_page_192k, std::string("install_desktop_update"), kLongDevServerPage);
BENCHMARK_CAPTURE(decide, stranger_64k_host_refused, std::string("install_desktop_update"), kLongStrangerPage);

// What the bridge pays per call once the caller's address has been judged:
// the remembered decision, and the copy of the entries that travels with the call.
void remembered(benchmark::State& state, const std::string& key, const std::string& address) {
  quorin::AccessCache cache(table(), "main", "main");
  quorin::CallOrigin origin{quorin::CallOrigin::Kind::Remote, address};
  (void)cache.decide(key, origin);
  for (auto _ : state) {
    quorin::CallOrigin call{quorin::CallOrigin::Kind::Remote, address};
    const auto& decision = cache.decide(key, call);
    std::vector<const quorin::AccessEntry*> entries;
    if (decision) entries = *decision;
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK_CAPTURE(remembered, production_page, std::string("install_desktop_update"), kProductionPage);
BENCHMARK_CAPTURE(remembered, dev_server_page, std::string("plugin:app|version"), kDevServerPage);
BENCHMARK_CAPTURE(remembered, stranger_refused, std::string("install_desktop_update"), kStrangerPage);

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
