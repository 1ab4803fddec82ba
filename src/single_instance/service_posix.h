#pragma once
// The POSIX transport's limits, open to tests. Its directory is the user's
// private runtime directory (base/private_dir.h).
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/private_dir.h"
#include "single_instance/service.h"

namespace quorin::single_instance {

// What peers may cost the first instance. Any process of this user can
// connect, so none may hold descriptors, memory or the event loop for long.
struct ListenerLimits {
  // Peers connected at once that have not yet sent their whole payload;
  // a new one beyond this drops the one that has been idle longest. A later
  // instance sends at once, so real ones never wait near this many.
  std::size_t max_peers = 32;
  // From its acceptance, the time a peer has to send its whole payload.
  std::chrono::milliseconds payload_deadline{5000};
  // When no descriptor is left for a new peer: how long accepting pauses
  // before it is tried again, instead of the listener waking the loop at
  // once, over and over, for a connection it cannot take.
  std::chrono::milliseconds accept_pause{250};
};

// The POSIX transport with other limits than the defaults.
std::unique_ptr<InstanceTransport> make_instance_transport(const ListenerLimits& limits);

}  // namespace quorin::single_instance
