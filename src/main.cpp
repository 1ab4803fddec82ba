// Process entry: registrations, the application context built on its own
// thread, then the window shell's event loop until the main window closes.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "base/log.h"
#include "commands/dispatch.h"
#include "config/app_context.h"
#include "config/embedded_icon.h"
#include "config/main_window.h"
#include "config/window_icon.h"
#include "shell/app.h"
#include "shell/app_core.h"
#include "single_instance/app_link.h"
#include "single_instance/service.h"
#include "update/desktop_updater.h"

namespace quorin {
namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
constexpr const char* kContextThreadName = "gen-app-context";

// The setup hook: the embedded icon file, or the context's default picture
// when it cannot be decoded. It never fails start-up.
Result<void> set_main_window_icon(App& app) { return set_main_window_icon_from(app, embedded_icon_file()); }

void* build_context(void* out) {
  pthread_setname_np(pthread_self(), kContextThreadName);
  auto built = app_context();
  if (!built) exit_fatally("the generated application context failed during creation: " + built.error().message);
  static_cast<std::optional<AppContext>*>(out)->emplace(std::move(*built));
  return nullptr;
}

// The context is built on a thread of its own whose stack size is exact, made
// with the native API because std::thread cannot choose it.
AppContext app_context_on_thread() {
  std::optional<AppContext> context;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread;
  int error = pthread_create(&thread, &attributes, build_context, &context);
  pthread_attr_destroy(&attributes);
  if (error != 0) exit_fatally("unable to create thread with 8MiB stack: " + os_error_text(error));
  pthread_join(thread, nullptr);
  return std::move(*context);
}

int run() {
  // The app owns both the updater and the handler that reaches it, so the
  // updater outlives every command the handler runs.
  auto updates = std::make_unique<DesktopUpdatePlugin>();
  CommandDispatcher dispatch(*updates);
  AppBuilder builder;
  builder.plugin(std::make_unique<single_instance::SingleInstancePlugin>(single_instance::activate_main_window))
      .plugin(std::move(updates))
      .setup(set_main_window_icon)
      .invoke_handler(std::move(dispatch));
  AppContext context = app_context_on_thread();
  // Started for a link of the app's scheme: the main window opens at its page.
  const auto link = app_link::main_window_link(single_instance::command_line(), context, log_line);
  for (WindowSettings& window : context.config.windows) {
    if (link && window.label == kMainWindowLabel) window.link_address = link;
  }
  auto status = std::move(builder).run(std::move(context));
  if (!status) exit_fatally("error while running application: " + status.error().message);
  return *status;
}

}  // namespace
}  // namespace quorin

int main() {
  try {
    return quorin::run();
  } catch (const std::exception& e) {
    quorin::exit_fatally(std::string("fatal error: ") + e.what());
  }
}
