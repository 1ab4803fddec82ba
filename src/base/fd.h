#pragma once
#include <unistd.h>

#include "base/unique_handle.h"

namespace quorin {

struct FdTraits {
  static constexpr int invalid() noexcept { return -1; }
  static void close(int fd) noexcept { ::close(fd); }
};
using unique_fd = unique_handle<int, FdTraits>;

}  // namespace quorin
