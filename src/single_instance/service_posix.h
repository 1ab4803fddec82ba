#pragma once
// The POSIX transport's limits, open to tests. Its directory is the user's
// private runtime directory (base/private_dir.h).
#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/private_dir.h"

namespace quorin::single_instance {

// An activation larger than this is not one of ours; its peer is dropped.
inline constexpr std::size_t kMaxPayloadBytes = std::size_t{1} << 20;

}  // namespace quorin::single_instance
