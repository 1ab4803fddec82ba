#include "shell/window_state.h"

#include <utility>

namespace quorin {

void WindowStateWatch::report(const WindowState& state) {
  if (state == state_) return;
  state_ = state;
  ++serial_;
  // Answers may ask again at once; they wait for the change after this one.
  std::vector<Answer> answered;
  answered.swap(waiting_);
  const nlohmann::json now = to_json();
  for (Answer& answer : answered) answer(now);
}

void WindowStateWatch::ask(std::optional<std::uint64_t> after, Answer answer) {
  if (!after || *after != serial_) {
    answer(to_json());
    return;
  }
  if (waiting_.size() >= kMaxWaiting) {
    Answer oldest = std::move(waiting_.front());
    waiting_.erase(waiting_.begin());
    oldest(to_json());
  }
  waiting_.push_back(std::move(answer));
}

nlohmann::json WindowStateWatch::to_json() const {
  return {{"maximized", state_.maximized},
          {"minimized", state_.minimized},
          {"fullscreen", state_.fullscreen},
          {"focused", state_.focused},
          {"serial", serial_}};
}

}  // namespace quorin
