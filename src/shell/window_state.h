#pragma once
// The window's state as a page-drawn title bar needs it: a native title bar
// follows maximise, minimise, full screen and focus whatever changed them (a
// double click, the window manager, a key), and so must the page's. The shell
// reports every change here; the page asks through the bridge's built-in
// `kWindowStateCommand`, either for the state now or for the next change after
// the one it has seen, which is answered when that change comes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/command_names.h"

namespace quorin {

struct WindowState {
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool focused = false;
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

class WindowStateWatch {
 public:
  using Answer = std::function<void(const nlohmann::json& state)>;

  // At most this many askers wait at once; the one that has waited longest is
  // answered with the state as it is when another comes, so documents that
  // went away without an answer cannot pile up.
  static constexpr std::size_t kMaxWaiting = 16;

  // From the shell, after anything may have changed: every waiting asker is
  // answered when something did.
  void report(const WindowState& state);

  // Answers at once without `after`, or when the state changed since the
  // change numbered `after`; otherwise at the next change.
  void ask(std::optional<std::uint64_t> after, Answer answer);

  // {"maximized","minimized","fullscreen","focused": booleans, "serial": the change's number}
  nlohmann::json to_json() const;

 private:
  WindowState state_;
  std::uint64_t serial_ = 0;
  std::vector<Answer> waiting_;
};

}  // namespace quorin
