#include "base/os.h"
#include "commands/dispatch.h"
#include "config/build_settings.h"
#include "update/install_desktop_update.h"

namespace quorin {

Result<void> run_desktop_update(const std::string& download_url) {
  return install_desktop_update(download_url, current_os_services(), build::kUpdatePublisher);
}

}  // namespace quorin
