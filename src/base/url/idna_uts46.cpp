#include "base/url/idna_uts46.h"

#include <algorithm>
#include <vector>

#include "base/url/idna_punycode.h"
#include "base/url/idna_unicode.h"

namespace quorin::idna {
namespace {

using tables::BidiClass;
using tables::JoiningType;
using tables::Status;

constexpr char kInvalidUtf8[] = "the domain is not valid UTF-8";
constexpr char kNonAsciiPunycode[] = "a label starting with \"xn--\" has non-ASCII characters";
constexpr char kInvalidPunycode[] = "a label starting with \"xn--\" is not valid Punycode";
constexpr char kNotUnicodePunycode[] = "a Punycode label decodes to nothing or to ASCII only";
constexpr char kNotNfc[] = "a label is not in Normalization Form C";
constexpr char kHyphen[] = "a label has a hyphen at its start or end or in its third and fourth place";
constexpr char kAcePrefix[] = "a decoded label starts with \"xn--\"";
constexpr char kFullStop[] = "a label contains a full stop";
constexpr char kLeadingMark[] = "a label starts with a combining mark";
constexpr char kDisallowed[] = "a label contains a code point that is not valid in a domain";
constexpr char kStd3[] = "a label contains an ASCII character other than a-z, 0-9 and hyphen";
constexpr char kJoiner[] = "a zero width joiner or non-joiner stands outside the context that allows it";
constexpr char kBidi[] = "a label breaks the bidi rule";
constexpr char kPunycodeOverflow[] = "a label is too long to encode as Punycode";
constexpr char kDomainLength[] = "the domain is empty or longer than 253 characters";
constexpr char kLabelLength[] = "a label is empty or longer than 63 characters";

constexpr char32_t kFullStopCode = U'.';
constexpr char32_t kZeroWidthNonJoiner = 0x200C;
constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr std::uint8_t kVirama = 9;  // Canonical_Combining_Class=Virama

std::unexpected<IdnaError> error(const char* message) { return std::unexpected(IdnaError{message}); }

// Well-formed UTF-8 only: no overlong forms, surrogates or values past U+10FFFF.
std::optional<std::u32string> decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      out += b0;
      ++i;
      continue;
    }
    int extra;
    char32_t cp;
    char32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
      return std::nullopt;
    }
    if (text.size() - i <= static_cast<std::size_t>(extra)) return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
      auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out += cp;
    i += extra + 1;
  }
  return out;
}

bool is_ascii(std::u32string_view text) {
  return std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 0x80; });
}

bool starts_with_ace_prefix(std::u32string_view label) {
  return label.size() >= 4 && label[0] == U'x' && label[1] == U'n' && label[2] == U'-' && label[3] == U'-';
}

// RFC 5892 appendix A.1 and A.2.
bool joiners_allowed(std::u32string_view label) {
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] != kZeroWidthNonJoiner && label[i] != kZeroWidthJoiner) continue;
    if (i > 0 && combining_class(label[i - 1]) == kVirama) continue;
    if (label[i] == kZeroWidthJoiner) return false;
    // (Joining_Type:{L,D})(Joining_Type:T)*\u200C(Joining_Type:T)*(Joining_Type:{R,D})
    bool joins_before = false;
    for (std::size_t j = i; j-- > 0;) {
      JoiningType type = joining_type(label[j]);
      if (type == JoiningType::T) continue;
      joins_before = type == JoiningType::L || type == JoiningType::D;
      break;
    }
    bool joins_after = false;
    for (std::size_t j = i + 1; j < label.size(); ++j) {
      JoiningType type = joining_type(label[j]);
      if (type == JoiningType::T) continue;
      joins_after = type == JoiningType::R || type == JoiningType::D;
      break;
    }
    if (!joins_before || !joins_after) return false;
  }
  return true;
}

// The six conditions of RFC 5893 section 2, for a non-empty label.
bool satisfies_bidi_rule(std::u32string_view label) {
  BidiClass first = bidi_class(label.front());
  bool rtl = first == BidiClass::R || first == BidiClass::AL;
  if (!rtl && first != BidiClass::L) return false;  // condition 1
  bool has_en = false;
  bool has_an = false;
  BidiClass last = first;
  for (char32_t c : label) {
    BidiClass cls = bidi_class(c);
    switch (cls) {
      case BidiClass::R:
      case BidiClass::AL:
      case BidiClass::AN:
        if (!rtl) return false;  // condition 5
        break;
      case BidiClass::L:
        if (rtl) return false;  // condition 2
        break;
      case BidiClass::EN:
      case BidiClass::ES:
      case BidiClass::CS:
      case BidiClass::ET:
      case BidiClass::ON:
      case BidiClass::BN:
      case BidiClass::NSM:
        break;
      case BidiClass::other:
        return false;  // conditions 2 and 5
    }
    has_en = has_en || cls == BidiClass::EN;
    has_an = has_an || cls == BidiClass::AN;
    if (cls != BidiClass::NSM) last = cls;
  }
  if (rtl) {
    // Conditions 3 and 4.
    bool good_end = last == BidiClass::R || last == BidiClass::AL || last == BidiClass::EN || last == BidiClass::AN;
    return good_end && !(has_en && has_an);
  }
  return last == BidiClass::L || last == BidiClass::EN;  // condition 6
}

bool is_bidi_domain(const std::vector<std::u32string>& labels) {
  for (const auto& label : labels) {
    for (char32_t c : label) {
      BidiClass cls = bidi_class(c);
      if (cls == BidiClass::R || cls == BidiClass::AL || cls == BidiClass::AN) return true;
    }
  }
  return false;
}

// Validity criteria 1 to 8 for a non-empty label, Nontransitional Processing
// (https://www.unicode.org/reports/tr46/#Validity_Criteria); criterion 9, the
// bidi rule, needs the whole domain and is checked by the caller. `decoded`
// says the label came from Punycode, the only way it can be other than NFC or
// hold a full stop here.
const char* validity_error(std::u32string_view label, bool decoded, const Uts46Options& options) {
  if (decoded && to_nfc(label) != label) return kNotNfc;
  if (options.check_hyphens) {
    if (label.size() >= 4 && label[2] == U'-' && label[3] == U'-') return kHyphen;
    if (label.front() == U'-' || label.back() == U'-') return kHyphen;
  } else if (starts_with_ace_prefix(label)) {
    return kAcePrefix;
  }
  if (decoded && label.find(kFullStopCode) != std::u32string_view::npos) return kFullStop;
  if (is_mark(label.front())) return kLeadingMark;
  for (char32_t c : label) {
    Status status = uts46_mapping(c).status;
    if (status != Status::valid && status != Status::deviation) return kDisallowed;
    if (options.use_std3_ascii_rules && c < 0x80 && !(c >= U'a' && c <= U'z') && !(c >= U'0' && c <= U'9') &&
        c != U'-') {
      return kStd3;
    }
  }
  if (options.check_joiners && !joiners_allowed(label)) return kJoiner;
  return nullptr;
}

}  // namespace

std::expected<std::string, IdnaError> uts46_to_ascii(std::string_view domain, const Uts46Options& options) {
  std::optional<std::u32string> input = decode_utf8(domain);
  if (!input) return error(kInvalidUtf8);

  // Processing step 1, Map (https://www.unicode.org/reports/tr46/#Processing).
  // Disallowed code points stay for the validity criteria to reject.
  std::u32string mapped;
  mapped.reserve(input->size());
  for (char32_t c : *input) {
    MappingEntry entry = uts46_mapping(c);
    if (entry.status == Status::mapped) {
      mapped.append(entry.mapping);
    } else if (entry.status != Status::ignored) {
      mapped += c;
    }
  }

  // Steps 2 and 3: Normalize, Break.
  std::u32string normalized = to_nfc(mapped);
  std::vector<std::u32string> labels;
  for (std::size_t start = 0;;) {
    std::size_t stop = normalized.find(kFullStopCode, start);
    labels.emplace_back(normalized, start, stop == std::u32string::npos ? std::u32string::npos : stop - start);
    if (stop == std::u32string::npos) break;
    start = stop + 1;
  }

  // Step 4, Convert/Validate. Any error fails ToASCII, so the first one ends it.
  for (auto& label : labels) {
    if (starts_with_ace_prefix(label)) {
      if (!is_ascii(label)) return error(kNonAsciiPunycode);
      std::string ascii(label.begin() + 4, label.end());
      std::optional<std::u32string> decoded = punycode_decode(ascii);
      if (!decoded) return error(kInvalidPunycode);
      if (decoded->empty() || is_ascii(*decoded)) return error(kNotUnicodePunycode);
      if (const char* problem = validity_error(*decoded, true, options)) return error(problem);
      label = std::move(*decoded);
    } else if (!label.empty()) {
      if (const char* problem = validity_error(label, false, options)) return error(problem);
    }
  }
  if (options.check_bidi && is_bidi_domain(labels)) {
    for (const auto& label : labels) {
      if (!label.empty() && !satisfies_bidi_rule(label)) return error(kBidi);
    }
  }

  // ToASCII steps 3 to 6 (https://www.unicode.org/reports/tr46/#ToASCII).
  std::string result;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const std::u32string& label = labels[i];
    std::size_t label_start = result.size();
    if (is_ascii(label)) {
      for (char32_t c : label) result += static_cast<char>(c);
    } else {
      std::optional<std::string> encoded = punycode_encode(label);
      if (!encoded) return error(kPunycodeOverflow);
      result += "xn--";
      result += *encoded;
    }
    if (options.verify_dns_length) {
      std::size_t length = result.size() - label_start;
      if (length < 1 || length > 63) return error(kLabelLength);
    }
    if (i + 1 < labels.size()) result += '.';
  }
  if (options.verify_dns_length) {
    std::size_t length = result.size();
    if (length > 0 && result.back() == '.') --length;  // the root label and its dot do not count
    if (length < 1 || length > 253) return error(kDomainLength);
  }
  return result;
}

}  // namespace quorin::idna
