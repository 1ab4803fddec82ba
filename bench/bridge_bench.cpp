// The desktop process's share of one bridge call, from the header the
// web-process extension sends to the encoded reply: a call without arguments
// from a caller already judged, a refused call with large arguments, and an
// admitted call with a 1 MiB string argument through the real command handler.
#include <benchmark/benchmark.h>

#include <string>

#include "commands/dispatch.h"
#include "config/app_context.h"
#include "shell/access.h"
#include "shell/bridge.h"
#include "support/stub_window.h"
#include "update/desktop_updater.h"

namespace {

const quorin::AppContext& context() {
  static const quorin::AppContext c = *quorin::app_context();
  return c;
}

void call(benchmark::State& state, const std::string& address, std::string_view command,
          quorin::bridge::ArgumentForm form, const std::string& arguments) {
  quorin_test::StubWindow window("main");
  quorin::AccessCache cache(context().access_table, "main", "main");
  // The product's handler, before any loop exists for an update to wait in.
  quorin::DesktopUpdatePlugin updates;
  quorin::CommandHandler handler = quorin::CommandDispatcher(updates);
  std::size_t replied = 0;
  for (auto _ : state) {
    const auto& decision = cache.decide(command, quorin::CallOrigin{quorin::CallOrigin::Kind::Remote, address});
    quorin::bridge::answer_call(context(), handler, &window, "main", decision, {command, 1, 2, form, arguments},
                                [&](const std::string& reply) { replied += reply.size(); });
  }
  benchmark::DoNotOptimize(replied);
}

const std::string kAdmitted = "http://localhost:3000/index.html";
const std::string kRefused = "http://127.0.0.1:3000/index.html";
const std::string kMiB = "{\"downloadUrl\":\"" + std::string(1024 * 1024, 'x') + "\"}";

BENCHMARK_CAPTURE(call, version, kAdmitted, "plugin:app|version", quorin::bridge::ArgumentForm::None, "");
BENCHMARK_CAPTURE(call, refused_mib, kRefused, "install_desktop_update", quorin::bridge::ArgumentForm::JsonText, kMiB);
BENCHMARK_CAPTURE(call, admitted_mib, kAdmitted, "install_desktop_update", quorin::bridge::ArgumentForm::JsonText,
                  kMiB)->Unit(benchmark::kMillisecond);

}  // namespace
