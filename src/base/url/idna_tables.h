#pragma once
// The Unicode data behind the IDNA code, generated at build time by
// tools/gen_idna_tables.py into the build tree. Every table is sorted by code
// point and searched by bisection; ranges keep them small.
#include <cstddef>
#include <cstdint>

namespace quorin::idna::tables {

// UTS #46 status (https://www.unicode.org/reports/tr46/#IDNA_Mapping_Table);
// the values are the generator's.
enum class Status : std::uint8_t { valid = 0, mapped = 1, ignored = 2, deviation = 3, disallowed = 4 };

// Bidi classes the bidi rule tells apart (RFC 5893 section 2); `other` is
// every class that the rule never allows.
enum class BidiClass : std::uint8_t { L, R, AL, AN, EN, ES, CS, ET, ON, BN, NSM, other };

// Joining_Type (RFC 5892 appendix A.1 reads it); U is the default.
enum class JoiningType : std::uint8_t { U, L, R, D, T, C };

// One row holds from `first` up to the next row's `first`. A mapped row covers
// one code point; its mapping is `length` code points of kMappingPool from
// `offset`.
struct MappingRange {
  std::uint32_t first : 21;
  std::uint32_t status : 3;
  std::uint32_t length : 8;
  std::uint16_t offset;
};

struct CombiningClassRange {
  char32_t first;
  char32_t last;
  std::uint8_t ccc;
};

// Full canonical decomposition: `length` code points of kDecompositionPool.
struct Decomposition {
  char32_t code_point;
  std::uint16_t offset;
  std::uint8_t length;
};

// A primary composite and the pair it composes from, sorted by (first, second).
struct Composition {
  char32_t first;
  char32_t second;
  char32_t composite;
};

struct CodePointRange {
  char32_t first;
  char32_t last;
};

struct BidiRange {
  char32_t first;
  char32_t last;
  std::uint8_t bidi_class;  // a BidiClass
};

// Runs of Joining_Type U are left out.
struct JoiningRange {
  char32_t first;
  char32_t last;
  std::uint8_t joining_type;  // a JoiningType
};

extern const char kUnicodeVersion[];
extern const char kMappingVersion[];
extern const MappingRange kMappingRanges[];
extern const std::size_t kMappingRangesCount;
extern const char32_t kMappingPool[];
extern const std::size_t kMappingPoolCount;
extern const CombiningClassRange kCombiningClasses[];
extern const std::size_t kCombiningClassesCount;
extern const Decomposition kDecompositions[];
extern const std::size_t kDecompositionsCount;
extern const char32_t kDecompositionPool[];
extern const std::size_t kDecompositionPoolCount;
extern const Composition kCompositions[];
extern const std::size_t kCompositionsCount;
extern const CodePointRange kMarks[];  // General_Category Mark (Mn, Mc, Me)
extern const std::size_t kMarksCount;
extern const BidiRange kBidiClasses[];
extern const std::size_t kBidiClassesCount;
extern const JoiningRange kJoiningTypes[];
extern const std::size_t kJoiningTypesCount;

}  // namespace quorin::idna::tables
