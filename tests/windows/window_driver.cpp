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
#include <windows.h>

#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/win_handle.h"
#include "commands/dispatch.h"
#include "config/app_context.h"
#include "config/embedded_icon.h"
#include "config/window_icon.h"
#include "shell/app.h"
#include "single_instance/service.h"

namespace {

using namespace quorin;

void print_line(const nlohmann::json& line) {
  std::cout << line.dump() << '\n' << std::flush;
}

// Lines from standard input, read on a thread of its own and handed to the
// main thread through the shell's watch service.
class StdinCommands final : public Plugin {
 public:
  Result<void> initialize(App& app) override {
    event_.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!event_) return fail("cannot create the event");
    if (app.watch_readable(::HandleToLong(event_.get()), [this, &app] { return run_lines(app); }) == 0) {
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
    CommandInvocation invocation;
    invocation.command = line;
    invocation.payload = nlohmann::json::object();
    invocation.window = window;
    invocation.webview_label = "main";
    invocation.reply = ReplyChannel(line, 1, 2, [line](CommandReply reply) {
      print_line({{"command", line},
                  {"reply", reply.kind == CommandReply::Kind::Success ? "success" : "failure"},
                  {"value", reply.value}});
    });
    if (!dispatch_command(std::move(invocation))) print_line({{"command", line}, {"reply", "unknown"}});
  }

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
  AppBuilder builder;
  builder
      .plugin(std::make_unique<single_instance::SingleInstancePlugin>(
          [](App& app, std::vector<std::string> args, std::string cwd) {
            print_line({{"activation", {{"cwd", cwd}, {"args", args}}}});
            single_instance::activate_main_window(app, std::move(args), std::move(cwd));
          }))
      .plugin(std::make_unique<StdinCommands>())
      .setup([](App& app) -> Result<void> {
        auto result = set_main_window_icon_from(app, embedded_icon_file());
        print_line({{"event", "ready"}});
        return result;
      })
      .invoke_handler(dispatch_command);
  auto status = std::move(builder).run(std::move(*context));
  if (!status) {
    std::cerr << "error while running application: " << status.error().message << '\n';
    return 101;
  }
  return *status;
}
