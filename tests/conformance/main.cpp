#include <cstdio>
#include <utility>

#include "harness.h"

namespace conformance {
namespace {
std::vector<std::pair<const char*, SuiteFn>>& registry() {
  static std::vector<std::pair<const char*, SuiteFn>> suites;
  return suites;
}

}  // namespace

SuiteRegistrar::SuiteRegistrar(const char* name, SuiteFn fn) { registry().emplace_back(name, fn); }

}  // namespace conformance

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s WPT_DIR EXTRA_DIR\n", argv[0]);
    return 2;
  }
  bool all_met = true;
  int total_passed = 0, total_failed = 0;
  for (auto& [name, fn] : conformance::registry()) {
    conformance::SuiteReport report = fn(argv[1], argv[2]);
    for (const auto& line : report.failures) std::printf("  FAIL %s: %s\n", report.file.c_str(), line.c_str());
    for (const auto& line : report.skipped) std::printf("  SKIP %s: %s\n", report.file.c_str(), line.c_str());
    int run = report.passed + report.failed;
    double ratio = run == 0 ? 0.0 : static_cast<double>(report.passed) / run;
    bool met = run > 0 && ratio + 1e-12 >= report.required_pass_ratio;
    all_met = all_met && met;
    total_passed += report.passed;
    total_failed += report.failed;
    std::printf("%s (%s): %d passed, %d failed, %zu skipped; target %.0f%% %s\n", report.file.c_str(), name,
                report.passed, report.failed, report.skipped.size(), report.required_pass_ratio * 100,
                met ? "met" : "NOT met");
  }
  std::printf("conformance: %d passed, %d failed\n", total_passed, total_failed);
  return all_met ? 0 : 1;
}
