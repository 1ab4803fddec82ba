#pragma once
// Look-ups in the generated Unicode tables (idna_tables.h).
#include <cstdint>
#include <string>
#include <string_view>

#include "base/url/idna_tables.h"

namespace quorin::idna {

struct MappingEntry {
  tables::Status status;
  std::u32string_view mapping;  // empty unless `status` is mapped
};

MappingEntry uts46_mapping(char32_t code_point);
std::uint8_t combining_class(char32_t code_point);
bool is_mark(char32_t code_point);
tables::BidiClass bidi_class(char32_t code_point);
tables::JoiningType joining_type(char32_t code_point);

// Normalization Form C (https://www.unicode.org/reports/tr15/).
std::u32string to_nfc(std::u32string_view text);

}  // namespace quorin::idna
