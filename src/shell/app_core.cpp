#include "shell/app_core.h"

#include <cstdio>
#include <cstdlib>

namespace quorin {

void report_fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(nullptr);
}

// Nothing is running yet that needs tidying, and it may be called from the
// thread that builds the context while the main thread waits for it.
void exit_fatally(std::string_view message) {
  report_fatal(message);
  std::_Exit(kFatalExitStatus);
}

AppCore::AppCore(AppContext context, CommandHandler handler)
    : context_(std::move(context)), handler_(std::move(handler)) {}

AppCore::~AppCore() = default;

Result<int> AppCore::run_app(std::unique_ptr<AppCore> app, std::vector<std::unique_ptr<Plugin>>& plugins,
                             const SetupHook& setup) {
  if (auto built = app->build(plugins); !built) return std::unexpected(built.error());
  return app->run(setup);
}

Window* AppCore::get_window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void AppCore::exit_process(int status) {
  std::fflush(nullptr);
  std::exit(status);
}

Result<void> AppCore::build(std::vector<std::unique_ptr<Plugin>>& plugins) {
  if (auto loop = prepare_loop(); !loop) return loop;
  plugins_ = &plugins;
  for (auto& plugin : plugins) {
    if (auto result = plugin->initialize(*this); !result) return result;
  }
  return {};
}

int AppCore::run(const SetupHook& setup) {
  setup_ = &setup;
  post_ready();
  running_ = true;
  const int status = run_loop();
  running_ = false;
  for (auto& plugin : *plugins_) plugin->on_exit(*this);
  return status;
}

void AppCore::ready() {
  auto ready = create_windows();
  if (ready && setup_ && *setup_) ready = (*setup_)(*this);
  if (!ready) fatal(ready.error());
}

Result<void> AppCore::create_windows() {
  bool any = false;
  for (const auto& settings : context_.config.windows) any = any || settings.create;
  if (auto prepared = prepare_windows(any); !prepared) return prepared;
  for (const auto& settings : context_.config.windows) {
    if (!settings.create) continue;
    auto window = new_window(settings);
    Window& created = *window;
    windows_[settings.label] = std::move(window);
    if (auto opened = open_window(created); !opened) return opened;
  }
  return {};
}

void AppCore::window_destroyed(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  retired_.push_back(std::move(it->second));
  windows_.erase(it);
  // The last window gone is the exit request; the program never turns it down.
  if (windows_.empty()) {
    quitting_ = true;
    quit_loop(0);
  }
}

void AppCore::terminate_requested() {
  if (windows_.empty()) {
    quitting_ = true;
    quit_loop(0);
    return;
  }
  for (auto& [label, window] : windows_) (void)window->request_close();
}

void AppCore::fatal(const Error& error) {
  report_fatal("Failed to setup app: " + error.message);
  exit_process(kFatalExitStatus);
  std::abort();  // an override that returned would leave start-up half done
}

void AppCore::close_windows() {
  windows_.clear();
  retired_.clear();
}

}  // namespace quorin
