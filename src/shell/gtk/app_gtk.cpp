#include "shell/app.h"

namespace quorin {

Result<int> AppBuilder::run(AppContext) && { return fail("the window shell is not built yet"); }

}  // namespace quorin
