#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>

#include "harness.h"

namespace conformance {
namespace {
std::vector<std::pair<const char*, SuiteFn>>& registry() {
  static std::vector<std::pair<const char*, SuiteFn>> suites;
  return suites;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
unsigned hex4(const std::string& s, std::size_t at) { return std::stoul(s.substr(at, 4), nullptr, 16); }
}  // namespace

SuiteRegistrar::SuiteRegistrar(const char* name, SuiteFn fn) { registry().emplace_back(name, fn); }

std::string read_json_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string text = buffer.str();
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      out += c;
      continue;
    }
    if (c == '"') {
      in_string = false;
      out += c;
      continue;
    }
    if (c != '\\' || i + 1 >= text.size()) {
      out += c;
      continue;
    }
    if (text[i + 1] != 'u' || i + 5 >= text.size() || !is_hex(text[i + 2]) || !is_hex(text[i + 3]) ||
        !is_hex(text[i + 4]) || !is_hex(text[i + 5])) {
      out += c;
      out += text[++i];
      continue;
    }
    unsigned unit = hex4(text, i + 2);
    bool high = unit >= 0xD800 && unit <= 0xDBFF;
    bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    bool paired = high && i + 11 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' &&
                  is_hex(text[i + 8]) && is_hex(text[i + 9]) && is_hex(text[i + 10]) &&
                  is_hex(text[i + 11]) && hex4(text, i + 8) >= 0xDC00 && hex4(text, i + 8) <= 0xDFFF;
    if (paired) {
      out.append(text, i, 12);
      i += 11;
    } else if (high || low) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out.append(text, i, 6);
      i += 5;
    }
  }
  return out;
}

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
