// Domain to ASCII: the Unicode IDNA conformance data (IdnaTestV2.json, in the
// web-platform-tests' conversion) under each flag set we can run it with, and
// our own cases for Punycode, joiners, bidi, empty labels and the URL
// Standard's own steps.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/url/idna.h"
#include "base/url/idna_punycode.h"
#include "base/url/idna_tables.h"
#include "base/url/idna_uts46.h"
#include "support/wpt_data.h"

namespace {

using quorin::idna::domain_to_ascii;
using quorin::idna::punycode_decode;
using quorin::idna::punycode_encode;
using quorin::idna::Uts46Options;
using quorin::idna::uts46_to_ascii;
using quorin_test::ExactBuffer;
using quorin_test::read_wpt_json_text;

std::expected<std::string, quorin::idna::IdnaError> to_ascii(std::string_view input, bool be_strict) {
  ExactBuffer buffer(input);
  return domain_to_ascii(buffer.view(), be_strict);
}

std::expected<std::string, quorin::idna::IdnaError> uts46(std::string_view input, const Uts46Options& options) {
  ExactBuffer buffer(input);
  return uts46_to_ascii(buffer.view(), options);
}

nlohmann::json read_idna_test_v2() {
  return nlohmann::json::parse(read_wpt_json_text(std::string(QUORIN_TEST_DATA_DIR) + "/wpt/IdnaTestV2.json"));
}

// The error codes of a case's comment ("C1; V7; A4_2 (ignored)"), whether or
// not the conversion marked them ignored: which apply depends on the flags.
std::set<std::string> error_codes(const nlohmann::json& test) {
  std::set<std::string> codes;
  std::stringstream comment(test.value("comment", ""));
  std::string item;
  while (std::getline(comment, item, ';')) {
    std::stringstream words(item);
    std::string code;
    if (words >> code) codes.insert(code);
  }
  return codes;
}

// Whether UTS #46 records an error under `options`, by the codes of
// https://www.unicode.org/reports/tr46/#Conformance_Testing: V2/V3 need
// CheckHyphens, V4 applies only without it (and always comes with V2 with it),
// U1 needs UseSTD3ASCIIRules, A4_1/A4_2 need VerifyDnsLength. Every other code
// (P4, V1, V5-V7, C1/C2, A3, X4_2) is an error whatever the flags, as
// IgnoreInvalidPunycode is false.
bool expects_error(const std::set<std::string>& codes, const Uts46Options& options) {
  for (const auto& code : codes) {
    if ((code == "V2" || code == "V3") && !options.check_hyphens) continue;
    if (code == "V4" && options.check_hyphens) continue;
    if (code == "U1" && !options.use_std3_ascii_rules) continue;
    if ((code == "A4_1" || code == "A4_2") && !options.verify_dns_length) continue;
    return true;
  }
  return false;
}

// Code points whose treatment in the data's Unicode version differs from what
// Debian's Unicode data (15.0; UTS #46 table 14.0, brought up to 15.0 by the
// table generator) can tell. A case that holds one and disagrees is listed,
// not failed; any other disagreement fails.
struct VersionGap {
  char32_t first;
  char32_t last;
  const char* reason;
};
constexpr VersionGap kVersionGaps[] = {
    {0x1806, 0x1806, "U+1806 is valid in UTS #46 since Unicode 15.1, disallowed in Debian's table"},
    {0x2EBF0, 0x2EE5D, "CJK Extension I, new in Unicode 15.1"},
    {0x323B0, 0x3347F, "CJK Extension J, new in Unicode 17.0"},
};

std::u32string code_points(std::string_view utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) {
    auto b = static_cast<unsigned char>(utf8[i]);
    int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    out += cp;
    i += extra + 1;
  }
  return out;
}

// The reason a case may disagree because of the data version, or null: looks
// at the input and at the decoded "xn--" labels of input and output.
const char* version_gap(const nlohmann::json& test) {
  std::u32string seen;
  for (const auto* field : {"input", "output"}) {
    if (!test[field].is_string()) continue;
    const auto text = test[field].get<std::string>();
    seen += code_points(text);
    std::stringstream labels(text);
    std::string label;
    while (std::getline(labels, label, '.')) {
      if (label.size() > 4 && (label.rfind("xn--", 0) == 0 || label.rfind("XN--", 0) == 0)) {
        if (auto decoded = punycode_decode(label.substr(4))) seen += *decoded;
      }
    }
  }
  for (char32_t c : seen) {
    for (const auto& gap : kVersionGaps) {
      if (c >= gap.first && c <= gap.last) return gap.reason;
    }
  }
  return nullptr;
}

// What differs between a conversion's result and the case's expectation;
// empty when they agree.
std::string mismatch(bool failure_expected, const std::expected<std::string, quorin::idna::IdnaError>& result,
                     const nlohmann::json& test) {
  if (failure_expected && result) return "expected an error, got \"" + *result + "\"";
  if (failure_expected) return {};
  const std::string expected = test["output"].get<std::string>();
  if (!result) return "expected \"" + expected + "\", got error: " + result.error().message;
  if (*result != expected) return "expected \"" + expected + "\", got \"" + *result + "\"";
  return {};
}

// Counts agreeing cases, lists a disagreeing one as a failure, or as a gap
// when it needs Unicode data newer than Debian's, and reports the figures.
struct Tally {
  int passed = 0;
  std::vector<std::string> failures;
  std::vector<std::string> gaps;

  void add(const nlohmann::json& test, const std::string& problem) {
    const std::string input = nlohmann::json(test["input"]).dump();
    if (problem.empty()) {
      ++passed;
    } else if (const char* reason = version_gap(test)) {
      gaps.push_back(input + ": " + problem + " (" + reason + ")");
    } else {
      failures.push_back(input + " [" + test.value("comment", "") + "]: " + problem);
    }
  }

  void report(const std::string& what) const {
    for (const auto& line : failures) ADD_FAILURE() << what << ": " << line;
    for (const auto& line : gaps) std::printf("  newer Unicode data needed: %s\n", line.c_str());
    std::printf("IdnaTestV2.json, %s: %d passed, %zu failed, %zu need newer Unicode data\n", what.c_str(), passed,
                failures.size(), gaps.size());
  }
};

struct FlagSet {
  const char* name;
  Uts46Options options;
};

TEST(IdnaTestV2, Uts46ToAsciiUnderEachFlagSet) {
  const FlagSet flag_sets[] = {
      {"URL (beStrict false)", {.use_std3_ascii_rules = false, .verify_dns_length = false}},
      {"URL (beStrict true)", {.use_std3_ascii_rules = true, .verify_dns_length = true}},
      {"every check", {.check_hyphens = true, .use_std3_ascii_rules = true, .verify_dns_length = true}},
  };
  const nlohmann::json data = read_idna_test_v2();
  for (const auto& flags : flag_sets) {
    Tally tally;
    for (const auto& test : data) {
      if (!test.is_object()) continue;
      const auto input = test["input"].get<std::string>();
      const std::set<std::string> codes = error_codes(test);
      const bool error_expected = expects_error(codes, flags.options);
      const auto result = uts46(input, flags.options);
      tally.add(test, mismatch(error_expected, result, test));
    }
    tally.report(std::string("UTS #46 ToASCII, ") + flags.name);
  }
}

// The same data as the URL parser's host parser sees it: the "output" column
// is the URL Standard's answer, null for failure. An ASCII domain keeps its
// (lower-cased) text even where ToASCII records an error.
TEST(IdnaTestV2, DomainToAsciiAsTheUrlStandardHasIt) {
  const nlohmann::json data = read_idna_test_v2();
  Tally tally;
  for (const auto& test : data) {
    if (!test.is_object()) continue;
    const auto input = test["input"].get<std::string>();
    const auto result = to_ascii(input, false);
    // new URL() cannot carry an empty host, so the data's "" for "" is
    // ToASCII's; domain to ASCII itself fails on an empty result.
    const bool failure_expected = test["output"].is_null() || input.empty();
    tally.add(test, mismatch(failure_expected, result, test));
  }
  tally.report("domain to ASCII");
}

struct PunycodePair {
  const char* unicode;
  const char* encoded;
};

TEST(Punycode, EncodesAndDecodesBothWays) {
  // Samples of RFC 3492 section 7.1, and labels of our own.
  const PunycodePair cases[] = {
      {"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628\u064A\u061F",
       "egbpdaj6bu4bxfgehfvwxn"},
      {"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
      {"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
      {"\u5B89\u5BA4\u5948\u7F8E\u6075-with-SUPER-MONKEYS", "-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n"},
      {"b\u00FCcher", "bcher-kva"},
      {"\u2603-\u2318", "--dqo34k"},
      {"abc", "abc-"},
  };
  for (const auto& c : cases) {
    const std::u32string unicode = code_points(c.unicode);
    EXPECT_EQ(punycode_encode(unicode), std::optional<std::string>(c.encoded)) << c.encoded;
    EXPECT_EQ(punycode_decode(c.encoded), std::optional<std::u32string>(unicode)) << c.encoded;
  }
}

TEST(Punycode, RoundTripsLongLabels) {
  // Descending code points make every decoded insertion land in front; the
  // basic letters in between and the repeats exercise every bookkeeping path.
  std::u32string label;
  for (char32_t i = 0; i < 20000; ++i) {
    label += static_cast<char32_t>(0x9FFF - i % 7000);
    if (i % 5 == 0) label += static_cast<char32_t>(U'a' + i % 26);
  }
  const auto encoded = punycode_encode(label);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(punycode_decode(*encoded), std::optional<std::u32string>(label));
}

TEST(Punycode, RejectsWhatIsNotPunycode) {
  const char* cases[] = {
      "ls8h=",        // not a digit
      "-abc",         // a leading delimiter has no basic code points before it, so it is a digit
      "b\xC3\xBC-kva",  // non-ASCII before the delimiter
      "99999999999",  // overflows
      "ib9b",         // decodes to the surrogate U+D800
      "a-b!",         // not a digit after the delimiter
  };
  for (const char* input : cases) {
    ExactBuffer buffer(input);
    EXPECT_FALSE(punycode_decode(buffer.view())) << input;
  }
}

struct DomainCase {
  const char* input;
  bool be_strict;
  const char* expected;  // null: failure
};

TEST(DomainToAscii, OwnCases) {
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  const DomainCase cases[] = {
      // Lower-casing, mapping, the label separators UTS #46 maps to a full stop.
      {"EXAMPLE.COM", false, "example.com"},
      {"b\u00FCcher.de", false, "xn--bcher-kva.de"},
      {"example\u3002com", false, "example.com"},
      {"a\u0301", false, "xn--1ca"},
      {"xn--a-xbb", false, "xn--a-xbb"},  // ASCII: kept, though it decodes to a non-NFC label
      {"xn--a-xbb.\u00DF", false, nullptr},
      // Joiners (RFC 5892 appendix A): after a virama, or between joining letters.
      {"\u0DC1\u0DCA\u200D\u0DBB\u0DD3", false, "xn--10cl1a0b660p"},
      {"\u0915\u094D\u200C\u0937", false, "xn--11b2ezcs70k"},
      {"\u0646\u0627\u0645\u0647\u200C\u0627\u06CC", false, "xn--mgba3gch31f060k"},
      {"a\u200Cb", false, nullptr},
      {"a\u200Db", false, nullptr},
      {"\u0627\u200C\u0628", false, nullptr},  // ALEF does not join to the left
      // Bidi (RFC 5893 section 2).
      {"\u0627\u0628\u062C", false, "xn--mgbcm"},
      {"\u0627\u0628\u062C1", false, "xn--1-ymcdq"},
      {"a.\u0627\u0628\u062C", false, "a.xn--mgbcm"},
      {"1a.\u0627\u0628\u062C", false, nullptr},     // an LTR label must start with L
      {"\u064Aa", false, nullptr},                   // L in an RTL label
      {"\u0627\u0031\u0662", false, nullptr},      // EN and AN together
      {"\u0627\u0628\u062C\u0021", false, nullptr},  // an RTL label ends in ON
      {"xn--a-yoc", false, "xn--a-yoc"},              // ASCII: kept as it is
      {"xn--a-yoc", true, nullptr},
      // Empty labels and the trailing dot: fine unless strict (DNS lengths).
      {"a..b", false, "a..b"},
      {"a..\u00DF", false, "a..xn--zca"},
      {"a..b", true, nullptr},
      {"example.com.", false, "example.com."},
      {"\u00DF.", false, "xn--zca."},
      {"example.com.", true, nullptr},
      {".", false, "."},
      {"", false, nullptr},
      {"", true, nullptr},
      {"\u00AD", false, nullptr},  // only an ignored code point: nothing is left
      // Invalid Punycode is an error only where the domain is not ASCII.
      {"xn--a", false, "xn--a"},
      {"XN--A.Com", false, "xn--a.com"},
      {"xn--a", true, nullptr},
      {"xn--a.\u00DF", false, nullptr},
      // Forbidden domain code points, also where mapping produces them.
      {"a b", false, nullptr},
      {"a%41", false, nullptr},
      {"a\uFF5Cb", false, nullptr},
      {"a\uFF3Fb", false, "a_b"},
      {"a_b", false, "a_b"},
      // beStrict: STD3 ASCII rules and DNS lengths.
      {"a_b", true, nullptr},
      {"a\uFF3Fb", true, nullptr},
      {"a-b.c", true, "a-b.c"},
      {"b\u00FCcher.de", true, "xn--bcher-kva.de"},
      {"-a-.b", true, "-a-.b"},  // CheckHyphens stays false
      // Ill-formed UTF-8.
      {"\xFF", false, nullptr},
      {"a\xC3", false, nullptr},
      {"\xED\xA0\x80", false, nullptr},  // an encoded surrogate
  };
  for (const auto& c : cases) {
    const auto result = to_ascii(c.input, c.be_strict);
    if (c.expected) {
      EXPECT_EQ(result.value_or("<failure>"), c.expected) << c.input << (c.be_strict ? " (strict)" : "");
    } else {
      EXPECT_FALSE(result) << c.input << (c.be_strict ? " (strict)" : "") << " gave " << result.value_or("");
    }
  }
  EXPECT_EQ(to_ascii(label63 + ".com", true).value_or("<failure>"), label63 + ".com");
  EXPECT_FALSE(to_ascii(label64 + ".com", true));
  EXPECT_EQ(to_ascii(label64 + ".com", false).value_or("<failure>"), label64 + ".com");
}

TEST(DomainToAscii, LongInputsStayBounded) {
  // A label far past any DNS limit still converts (and fails only when
  // strict), and a run of combining marks normalises without blowing up.
  std::string long_label;
  for (int i = 0; i < 5000; ++i) long_label += "\u00FC";
  const auto result = to_ascii(long_label, false);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->rfind("xn--", 0), 0u);
  EXPECT_FALSE(to_ascii(long_label, true));
  std::string marks = "a";
  for (int i = 0; i < 5000; ++i) marks += (i % 2) ? "\u0301" : "\u0316";
  EXPECT_TRUE(to_ascii(marks, false));
}

TEST(IdnaTables, CarryTheDebianDataVersions) {
  EXPECT_STREQ(quorin::idna::tables::kUnicodeVersion, "15.0.0");
  EXPECT_STREQ(quorin::idna::tables::kMappingVersion, "14.0.0");
}

}  // namespace
