#pragma once
// The access table compiled into the program: which command keys the main
// window's pages may call, and from which origins.
#include <string_view>

#include "base/error.h"
#include "shell/access.h"
#include "shell/command_names.h"

namespace quorin {

// Every grant of the table, each key with the same entries in the same order.
// A pattern that does not compile is an error naming it, which stops start-up.
Result<AccessTable> build_access_table();

}  // namespace quorin
