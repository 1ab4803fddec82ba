#pragma once
// The application's log is its standard error. Each line names the program,
// so its lines stand out among the engine's and the toolkit's own.
#include <cstdio>
#include <string_view>

namespace quorin {

inline void log_line(std::string_view text) {
  std::fprintf(stderr, "quorin: %.*s\n", static_cast<int>(text.size()), text.data());
  // A redirected stderr is buffered on Windows; a line must be out before a crash.
  std::fflush(stderr);
}

}  // namespace quorin
