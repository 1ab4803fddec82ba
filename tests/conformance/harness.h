#pragma once
// A suite reads one data file and reports every case; main() prints
// "N passed, M failed" per file and fails when any suite misses its target.
#include <filesystem>
#include <string>
#include <vector>

#include "support/wpt_data.h"

namespace conformance {

struct SuiteReport {
  std::string file;                  // the data file's name, e.g. "urltestdata.json"
  int passed = 0;
  int failed = 0;
  std::vector<std::string> failures;  // one line per failing case, with its reason
  std::vector<std::string> skipped;   // one line per skipped case, with its reason
  double required_pass_ratio = 1.0;   // the suite's target
};

using SuiteFn = SuiteReport (*)(const std::filesystem::path& wpt_dir,
                                const std::filesystem::path& extra_dir);

struct SuiteRegistrar {
  SuiteRegistrar(const char* name, SuiteFn fn);
};

inline std::string read_json_text(const std::filesystem::path& file) {
  return quorin_test::read_wpt_json_text(file);
}

}  // namespace conformance
