#pragma once
// The POSIX transport's choice of directory, open to tests.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quorin::single_instance {

inline constexpr std::string_view kPrivateDirPrefix = "quorin-";
inline constexpr std::string_view kPrivateDirBase = "/tmp";
// An activation larger than this is not one of ours; its peer is dropped.
inline constexpr std::size_t kMaxPayloadBytes = std::size_t{1} << 20;

// The directory that holds the lock file and the socket: `xdg_runtime_dir`
// when it is absolute, a directory, owned by this user and writable by no one
// else; otherwise "{private_base}/quorin-{uid}", created with mode 0700 and
// accepted only as a real directory (not a link) of this user with mode 0700.
Result<std::string> resolve_runtime_dir(const char* xdg_runtime_dir, std::string_view private_base);

}  // namespace quorin::single_instance
