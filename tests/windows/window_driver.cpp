// The real Win32 shell and the program's real registrations (single-instance
// service, icon hook, command handler) with the embedded configuration, but
// with the WebView2 runtime taken as present and no web view: the page's
// commands arrive on standard input instead, one name per line, and go
// through the same command handler a page call reaches.
//
// Standard output, one JSON object per line:
//   {"event":"ready"}                          the main window exists, its icon is set
//   {"command":...,"reply":"success"|"failure","value":...}
//   {"maximized":bool}                         for the line "maximized?"
//   {"window":[x,y,w,h],"client":[w,h],...}    for the line "rects?"
//   {"activation":{"cwd":...,"args":[...]}}    one activation from a later start
//   {"status":text|null,"visible":bool}        for the line "status?": the shell's notice
//
// A command line may carry the call's arguments as JSON after one space
// ("install_desktop_update {\"downloadUrl\":...}"); an update's reply comes
// when its download has ended, while later lines are already answered.
#include <windows.h>

#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/win_handle.h"
#include "base/win_text.h"
#include "commands/dispatch.h"
#include "config/app_context.h"
#include "config/embedded_icon.h"
#include "config/window_icon.h"
#include "shell/app.h"
#include "single_instance/service.h"
#include "update/desktop_updater.h"

namespace {

using namespace quorin;

void print_line(const nlohmann::json& line) {
  std::cout << line.dump() << '\n' << std::flush;
}

// Lines from standard input, read on a thread of its own and handed to the
// main thread through the shell's watch service.
class StdinCommands final : public Plugin {
 public:
  explicit StdinCommands(CommandDispatcher dispatch) : dispatch_(std::move(dispatch)) {}

  Result<void> initialize(App& app) override {
    event_.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!event_) return fail("cannot create the event");
    if (app.watch_readable(Waitable::handle(event_.get()), [this, &app] { return run_lines(app); }) == 0) {
      return fail("the shell refused the watch");
    }
    reader_ = std::thread([this] { read_lines(); });
    reader_.detach();
    return {};
  }

 private:
  void read_lines() {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
      ::SetEvent(event_.get());
    }
  }

  bool run_lines(App& app) {
    std::deque<std::string> lines;
    {
      std::lock_guard lock(mutex_);
      lines.swap(lines_);
    }
    for (const std::string& line : lines) run(app, line);
    return true;
  }

  void run(App& app, const std::string& line) {
    Window* window = app.get_window("main");
    if (line == "maximized?") {
      auto maximized = window ? window->is_maximized() : Result<bool>(fail("no main window"));
      print_line({{"maximized", maximized ? nlohmann::json(*maximized) : nlohmann::json(maximized.error().message)}});
      return;
    }
    if (line == "rects?") {
      // The Windows side of the main window: outer and client rectangles.
      HWND hwnd = ::FindWindowW(L"quorin-desktop-window", nullptr);
      RECT outer{}, client{};
      ::GetWindowRect(hwnd, &outer);
      ::GetClientRect(hwnd, &client);
      print_line({{"window", {outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top}},
                  {"client", {client.right, client.bottom}},
                  {"zoomed", ::IsZoomed(hwnd) != 0}, {"iconic", ::IsIconic(hwnd) != 0},
                  {"foreground", ::GetForegroundWindow() == hwnd}});
      return;
    }
    if (line == "status?") {
      HWND hwnd = ::FindWindowW(L"quorin-desktop-window", nullptr);
      HWND notice = ::FindWindowExW(hwnd, nullptr, L"quorin-desktop-status", nullptr);
      wchar_t text[512] = {};
      if (notice != nullptr) ::GetWindowTextW(notice, text, 512);
      RECT rect{};
      if (notice != nullptr) ::GetWindowRect(notice, &rect);
      print_line({{"status", notice != nullptr ? nlohmann::json(narrow(text)) : nlohmann::json(nullptr)},
                  {"visible", notice != nullptr && ::IsWindowVisible(notice)},
                  {"rect", {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top}}});
      return;
    }
    const std::size_t space = line.find(' ');
    const std::string name = line.substr(0, space);
    CommandInvocation invocation;
    invocation.command = name;
    invocation.payload = space == std::string::npos ? nlohmann::json::object()
                                                    : nlohmann::json::parse(line.substr(space + 1), nullptr, false);
    invocation.window = window;
    invocation.webview_label = "main";
    invocation.reply = ReplyChannel(name, 1, 2, [name](CommandReply reply) {
      print_line({{"command", name},
                  {"reply", reply.kind == CommandReply::Kind::Success ? "success" : "failure"},
                  {"value", reply.value}});
    });
    if (!dispatch_(std::move(invocation))) print_line({{"command", name}, {"reply", "unknown"}});
  }

  CommandDispatcher dispatch_;
  unique_kernel_handle event_;
  std::thread reader_;
  std::mutex mutex_;
  std::deque<std::string> lines_;
};

}  // namespace

int main() {
  auto context = app_context();
  if (!context) {
    std::cerr << context.error().message << '\n';
    return 101;
  }
  auto updates = std::make_unique<DesktopUpdatePlugin>();
  CommandDispatcher dispatch(*updates);
  AppBuilder builder;
  builder
      .plugin(std::make_unique<single_instance::SingleInstancePlugin>(
          [](App& app, single_instance::Activation activation) {
            print_line({{"activation", {{"cwd", activation.cwd}, {"args", activation.args}}}});
            single_instance::activate_main_window(app, std::move(activation));
          }))
      .plugin(std::move(updates))
      .plugin(std::make_unique<StdinCommands>(dispatch))
      .setup([](App& app) -> Result<void> {
        auto result = set_main_window_icon_from(app, embedded_icon_file());
        print_line({{"event", "ready"}});
        return result;
      })
      .invoke_handler(std::move(dispatch));
  auto status = std::move(builder).run(std::move(*context));
  if (!status) {
    std::cerr << "error while running application: " << status.error().message << '\n';
    return 101;
  }
  return *status;
}
