#pragma once
// UTF-8 (the program's text) to and from UTF-16 (the text of the Windows API).
#include <optional>
#include <string>
#include <string_view>

namespace quorin {

// Ill-formed input becomes U+FFFD; neither fails.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
// nullopt when `utf16` is not well-formed (an unpaired surrogate).
std::optional<std::string> narrow_exact(std::wstring_view utf16);

}  // namespace quorin
