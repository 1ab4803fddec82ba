#pragma once
#include "base/error.h"
#include "shell/context.h"

namespace quorin {

// Builds the whole application context from the constants compiled into the
// program. A constant that does not parse is an error naming it.
Result<AppContext> app_context();

}  // namespace quorin
