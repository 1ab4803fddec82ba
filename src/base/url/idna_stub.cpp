// Temporary: ASCII-only lower-casing until the UTS #46 tables land.
#include "base/url/idna.h"

namespace quorin::idna {

std::expected<std::string, IdnaError> domain_to_ascii(std::string_view domain, bool) {
  std::string out;
  for (unsigned char c : domain) {
    if (c >= 0x80) return std::unexpected(IdnaError{"non-ASCII domains are not supported yet"});
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : static_cast<char>(c);
  }
  return out;
}

}  // namespace quorin::idna
