// A real process that runs the single-instance service on a poll loop, for
// tests that start many instances at once. The identifier comes from
// QUORIN_PROBE_IDENTIFIER; the runtime directory from XDG_RUNTIME_DIR.
//
// Standard output, one JSON object per line:
//   {"role":"first"}                    this process holds the lock and listens
//   {"role":"unregistered"}             it found no receiver (then exits with 3)
//   {"cwd":...,"args":[...]}            one activation received
// A later instance that hands over exits with 0 and prints nothing. Each probe
// waits for one byte on standard input before it starts, so that a test can
// release many at the same moment; the first instance then ends, releasing the
// lock, when its standard input reaches its end.
//
// With QUORIN_PROBE_FILL_DESCRIPTORS set, the first instance then takes every
// descriptor its limit allows, so that no peer can be accepted, and prints
// {"descriptors":"full"}; an "r" on its standard input gives them back
// ({"descriptors":"free"}). QUORIN_PROBE_PAYLOAD_DEADLINE_MS sets the time a
// peer has to send its payload.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "single_instance/service.h"
#include "single_instance/service_posix.h"
#include "single_instance_loop_app.h"

namespace {

constexpr int kUnregisteredExitStatus = 3;

void print_line(const nlohmann::json& line) {
  std::cout << line.dump() << '\n' << std::flush;
}

}  // namespace

int main() {
  using quorin::single_instance::SingleInstancePlugin;
  const char* identifier = std::getenv("QUORIN_PROBE_IDENTIFIER");
  if (identifier == nullptr) return 2;

  char go = 0;
  if (::read(STDIN_FILENO, &go, 1) != 1) return 2;

  quorin::testing::LoopApp app(identifier);
  app.on_exit_process = [](int status) {
    std::cout.flush();
    std::_Exit(status);
  };
  quorin::single_instance::ListenerLimits limits;
  if (const char* deadline = std::getenv("QUORIN_PROBE_PAYLOAD_DEADLINE_MS")) {
    limits.payload_deadline = std::chrono::milliseconds(std::atol(deadline));
  }
  SingleInstancePlugin plugin(
      [](quorin::App&, quorin::single_instance::Activation activation) {
        print_line({{"cwd", activation.cwd}, {"args", activation.args}});
      },
      quorin::single_instance::make_instance_transport(limits));
  if (auto result = plugin.initialize(app); !result) {
    std::cerr << result.error().message << '\n';
    return 101;
  }
  if (plugin.state() != SingleInstancePlugin::State::Registered) {
    print_line({{"role", "unregistered"}});
    return kUnregisteredExitStatus;
  }
  print_line({{"role", "first"}});

  std::vector<int> fillers;
  if (std::getenv("QUORIN_PROBE_FILL_DESCRIPTORS") != nullptr) {
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) != -1;) fillers.push_back(fd);
    print_line({{"descriptors", "full"}});
  }

  bool running = true;
  ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
  app.watch_readable(quorin::Waitable::descriptor(STDIN_FILENO), [&] {
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0 && std::string_view(buffer, static_cast<std::size_t>(n)).find('r') != std::string_view::npos &&
        !fillers.empty()) {
      for (int fd : fillers) ::close(fd);
      fillers.clear();
      print_line({{"descriptors", "free"}});
    }
    if (n > 0 || (n == -1 && errno == EAGAIN)) return true;
    running = false;
    return false;
  });
  while (running) app.run_once();
  plugin.on_exit(app);
  return 0;
}
