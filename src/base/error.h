#pragma once
// Result and error types shared by every module: failures travel as values,
// never as exceptions across a module boundary.
#include <expected>
#include <string>
#include <utility>

namespace quorin {

struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

// "{system message} (os error {code})" for an errno value (POSIX) or a
// GetLastError()/Win32 code (Windows); the message carries no trailing line break.
std::string os_error_text(int code);
inline Error os_error(int code) { return Error{os_error_text(code)}; }

}  // namespace quorin
