#include "base/url/idna_unicode.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace quorin::idna {
namespace {

using tables::Status;

// Hangul syllables compose and decompose by arithmetic
// (https://www.unicode.org/versions/latest/ch03.pdf, section 3.12).
constexpr char32_t kHangulBase = 0xAC00;
constexpr char32_t kLeadBase = 0x1100;
constexpr char32_t kVowelBase = 0x1161;
constexpr char32_t kTrailBase = 0x11A7;
constexpr char32_t kLeadCount = 19;
constexpr char32_t kVowelCount = 21;
constexpr char32_t kTrailCount = 28;
constexpr char32_t kSyllableCount = kLeadCount * kVowelCount * kTrailCount;

// The range holding `code_point` in a table of {first, last, ...} rows, or null.
template <typename Row>
const Row* find_range(const Row* rows, std::size_t count, char32_t code_point) {
  const Row* end = rows + count;
  const Row* it = std::upper_bound(rows, end, code_point,
                                   [](char32_t cp, const Row& row) { return cp < row.first; });
  if (it == rows) return nullptr;
  --it;
  return code_point <= it->last ? it : nullptr;
}

void decompose_into(char32_t code_point, std::u32string& out) {
  if (code_point >= kHangulBase && code_point < kHangulBase + kSyllableCount) {
    char32_t index = code_point - kHangulBase;
    out += kLeadBase + index / (kVowelCount * kTrailCount);
    out += kVowelBase + (index % (kVowelCount * kTrailCount)) / kTrailCount;
    if (char32_t trail = index % kTrailCount; trail != 0) out += kTrailBase + trail;
    return;
  }
  const tables::Decomposition* end = tables::kDecompositions + tables::kDecompositionsCount;
  const tables::Decomposition* it =
      std::lower_bound(tables::kDecompositions, end, code_point,
                       [](const tables::Decomposition& row, char32_t cp) { return row.code_point < cp; });
  if (it != end && it->code_point == code_point) {
    out.append(tables::kDecompositionPool + it->offset, it->length);
  } else {
    out += code_point;
  }
}

// The primary composite of the pair, or 0.
char32_t compose_pair(char32_t first, char32_t second) {
  if (first >= kLeadBase && first < kLeadBase + kLeadCount && second >= kVowelBase &&
      second < kVowelBase + kVowelCount) {
    return kHangulBase + ((first - kLeadBase) * kVowelCount + (second - kVowelBase)) * kTrailCount;
  }
  if (first >= kHangulBase && first < kHangulBase + kSyllableCount && (first - kHangulBase) % kTrailCount == 0 &&
      second > kTrailBase && second < kTrailBase + kTrailCount) {
    return first + (second - kTrailBase);
  }
  const tables::Composition* end = tables::kCompositions + tables::kCompositionsCount;
  const tables::Composition* it = std::lower_bound(
      tables::kCompositions, end, std::pair{first, second}, [](const tables::Composition& row, const auto& key) {
        return row.first != key.first ? row.first < key.first : row.second < key.second;
      });
  if (it != end && it->first == first && it->second == second) return it->composite;
  return 0;
}

}  // namespace

MappingEntry uts46_mapping(char32_t code_point) {
  if (code_point > 0x10FFFF) return {Status::disallowed, {}};
  const tables::MappingRange* end = tables::kMappingRanges + tables::kMappingRangesCount;
  const tables::MappingRange* it =
      std::upper_bound(tables::kMappingRanges, end, code_point,
                       [](char32_t cp, const tables::MappingRange& row) { return cp < row.first; });
  --it;  // the table starts at U+0000
  auto status = static_cast<Status>(it->status);
  if (status != Status::mapped) return {status, {}};
  return {status, std::u32string_view(tables::kMappingPool + it->offset, it->length)};
}

std::uint8_t combining_class(char32_t code_point) {
  const auto* row = find_range(tables::kCombiningClasses, tables::kCombiningClassesCount, code_point);
  return row ? row->ccc : 0;
}

bool is_mark(char32_t code_point) {
  return find_range(tables::kMarks, tables::kMarksCount, code_point) != nullptr;
}

tables::BidiClass bidi_class(char32_t code_point) {
  const auto* row = find_range(tables::kBidiClasses, tables::kBidiClassesCount, code_point);
  return row ? static_cast<tables::BidiClass>(row->bidi_class) : tables::BidiClass::other;
}

tables::JoiningType joining_type(char32_t code_point) {
  const auto* row = find_range(tables::kJoiningTypes, tables::kJoiningTypesCount, code_point);
  return row ? static_cast<tables::JoiningType>(row->joining_type) : tables::JoiningType::U;
}

std::u32string to_nfc(std::u32string_view text) {
  // Below U+0300 nothing decomposes, composes or reorders.
  if (std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 0x300; })) return std::u32string(text);

  std::u32string s;
  s.reserve(text.size());
  for (char32_t c : text) decompose_into(c, s);

  // Canonical ordering: a stable sort of each run of non-starters by class
  // (a sort, not insertion, so that a long run stays O(n log n)).
  std::vector<std::pair<std::uint8_t, char32_t>> run;
  for (std::size_t i = 0; i < s.size();) {
    if (combining_class(s[i]) == 0) {
      ++i;
      continue;
    }
    run.clear();
    std::size_t start = i;
    for (; i < s.size(); ++i) {
      std::uint8_t cc = combining_class(s[i]);
      if (cc == 0) break;
      run.emplace_back(cc, s[i]);
    }
    if (run.size() > 1) {
      std::stable_sort(run.begin(), run.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (std::size_t k = 0; k < run.size(); ++k) s[start + k] = run[k].second;
    }
  }

  // Canonical composition (https://www.unicode.org/reports/tr15/#Canonical_Composition_Algorithm).
  if (s.empty()) return s;
  constexpr std::size_t kNoStarter = std::u32string::npos;
  std::size_t starter = combining_class(s[0]) == 0 ? 0 : kNoStarter;
  int last_class = combining_class(s[0]);
  std::size_t out = 1;
  for (std::size_t i = 1; i < s.size(); ++i) {
    char32_t c = s[i];
    int cc = combining_class(c);
    // `c` meets the starter unless a character between them blocks it.
    if (starter != kNoStarter && (last_class < cc || (last_class == 0 && out == starter + 1))) {
      if (char32_t composite = compose_pair(s[starter], c); composite != 0) {
        s[starter] = composite;
        continue;
      }
    }
    if (cc == 0) starter = out;
    last_class = cc;
    s[out++] = c;
  }
  s.resize(out);
  return s;
}

}  // namespace quorin::idna
