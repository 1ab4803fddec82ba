// The download's bound on its own, so that a test build of the application
// can compile this file with a bound of seconds and reach it in a test.
#include "update/desktop_updater.h"

namespace quorin {

std::chrono::milliseconds download_wait_bound() {
#ifdef QUORIN_DOWNLOAD_WAIT_BOUND_MS
  return std::chrono::milliseconds(QUORIN_DOWNLOAD_WAIT_BOUND_MS);
#else
  return kDownloadWaitBound;
#endif
}

}  // namespace quorin
