#pragma once
// A directory that only this user can use, for files whose names another
// local user could predict (POSIX only; Windows gives every user a temporary
// directory of their own).
#include <string>
#include <string_view>

#include "base/error.h"

namespace quorin {

inline constexpr std::string_view kPrivateDirPrefix = "quorin-";
inline constexpr std::string_view kPrivateDirBase = "/tmp";

// `xdg_runtime_dir` when it is absolute, a directory, owned by this user and
// writable by no one else; otherwise "{private_base}/quorin-{uid}", created
// with mode 0700 and accepted only as a real directory (not a link) of this
// user with mode 0700.
Result<std::string> resolve_runtime_dir(const char* xdg_runtime_dir, std::string_view private_base);

}  // namespace quorin
