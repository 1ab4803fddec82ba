#include "commands/dispatch.h"

namespace quorin {
namespace {

// Stands in until the update module's entry point is linked in here.
constexpr std::string_view kUpdateUnavailable = "runtime error: update is not available in this build";

}  // namespace

Result<void> run_desktop_update(const std::string& download_url) {
  (void)download_url;
  return fail(std::string(kUpdateUnavailable));
}

}  // namespace quorin
