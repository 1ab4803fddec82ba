#include "single_instance/service.h"

#include <string>
#include <utility>

#include "base/log.h"
#include "config/main_window.h"
#include "single_instance/app_link.h"

namespace quorin::single_instance {
namespace {

constexpr int kHandedOverExitStatus = 0;

}  // namespace

void activate_main_window(App& app, Activation activation) {
  Window* window = app.get_window(kMainWindowLabel);
  if (window == nullptr) return;
  // A link the later start was given: the user asked for that page, so the
  // window goes there whatever it shows. Arguments of the old form may be
  // pieces of the directory the later start ran in, which anyone can name.
  if (activation.exact) {
    if (auto link = app_link::main_window_link(activation.args, app.context(), log_line)) {
      (void)window->navigate(*link);
    }
  }
  // Each step is worth trying even when the one before it failed.
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
}

SingleInstancePlugin::SingleInstancePlugin(ActivationCallback callback)
    : SingleInstancePlugin(std::move(callback), make_instance_transport()) {}

SingleInstancePlugin::SingleInstancePlugin(ActivationCallback callback,
                                           std::unique_ptr<InstanceTransport> transport)
    : callback_(std::move(callback)), transport_(std::move(transport)) {}

SingleInstancePlugin::~SingleInstancePlugin() = default;

Result<void> SingleInstancePlugin::initialize(App& app) {
  const InstanceNames names = instance_names(app.context().config.identifier);
  auto role = transport_->claim(app, names, [this, &app](std::string_view payload) {
    if (!callback_) return;
    if (payload.size() > kMaxPayloadBytes) {
      // Still a start of the app by this user: the window comes forward, as
      // for any hand-over, but nothing of what was sent is read.
      log_line("refused the arguments of a later start: its hand-over is larger than " +
               std::to_string(kMaxPayloadBytes) + " bytes");
      callback_(app, Activation{});
      return;
    }
    callback_(app, decode_payload(payload));
  });
  if (!role) {
    // Not being able to check must not stop the application from starting.
    state_ = State::Unregistered;
    return {};
  }
  if (*role == InstanceTransport::Role::First) {
    state_ = State::Registered;
    return {};
  }
  std::string payload = build_payload(transport_->current_directory(), transport_->arguments());
  // The first instance reads no more than this before it refuses the rest.
  if (payload.size() > kMaxPayloadBytes + 1) payload.resize(kMaxPayloadBytes + 1);
  if (transport_->hand_over(payload) == InstanceTransport::HandOver::Delivered) {
    app.exit_process(kHandedOverExitStatus);
  }
  // Nobody to hand over to: run on as an ordinary instance; the callback is
  // never called here.
  callback_ = nullptr;
  state_ = State::Unregistered;
  return {};
}

void SingleInstancePlugin::on_exit(App& app) {
  if (state_ != State::Registered) return;
  transport_->release(app);
  state_ = State::Released;
}

}  // namespace quorin::single_instance
