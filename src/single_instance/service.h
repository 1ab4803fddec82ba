#pragma once
// The single-instance service: a plug-in of the window shell that lets one
// instance run per user session. The decisions live here; how instances find
// and reach each other is an InstanceTransport, one per operating system
// (service_posix.cpp: a locked file and a local socket; service_win32.cpp: a
// named mutex and a message window).
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "shell/app.h"
#include "single_instance/payload.h"

namespace quorin::single_instance {

// Runs on the main thread once per activation the first instance receives.
using ActivationCallback = std::function<void(App& app, Activation activation)>;

// Brings the main window forward, first taking it to the page of the last
// link of the app's scheme among the arguments when the activation's fields
// are exact. The directory is not used.
void activate_main_window(App& app, Activation activation);

class InstanceTransport {
 public:
  enum class Role { First, Later };
  enum class HandOver { Delivered, NoReceiver };
  // Called on the main thread with the raw bytes of one activation payload;
  // of one larger than kMaxPayloadBytes, at least its first
  // kMaxPayloadBytes + 1 bytes.
  using PayloadHandler = std::function<void(std::string_view payload)>;

  virtual ~InstanceTransport() = default;

  // Takes the instance lock. When it is ours, starts receiving payloads through
  // `app`'s event loop before returning First, so that any instance that finds
  // the lock taken also finds a receiver. An error means no check could be
  // made (nothing is held for the caller to give back).
  virtual Result<Role> claim(App& app, const InstanceNames& names, PayloadHandler on_payload) = 0;

  // Later instance only: sends the payload and waits, without a time limit,
  // until the first instance has handled it.
  virtual HandOver hand_over(std::string_view payload) = 0;

  // First instance only: stops receiving and gives up the lock.
  virtual void release(App& app) = 0;

  // This process's current directory (empty when it cannot be read or is not
  // valid UTF-8) and its whole command line, the program first.
  virtual std::string current_directory() = 0;
  virtual std::vector<std::string> arguments() = 0;
};

// This process's whole command line as UTF-8, the program first.
std::vector<std::string> command_line();

// The transport of the operating system this program is built for.
std::unique_ptr<InstanceTransport> make_instance_transport();

class SingleInstancePlugin final : public Plugin {
 public:
  enum class State {
    Checking,      // not yet initialised
    Registered,    // first instance, receiving activations
    Unregistered,  // running on without receiving: no receiver found, or no check possible
    Released,      // first instance after the exit event
  };

  // The names derive from the configuration's identifier, read from the app
  // when the plug-in is initialised.
  explicit SingleInstancePlugin(ActivationCallback callback);
  SingleInstancePlugin(ActivationCallback callback, std::unique_ptr<InstanceTransport> transport);
  ~SingleInstancePlugin() override;

  // In a later instance that reaches the first one, ends the process with
  // exit status 0 and does not return.
  Result<void> initialize(App& app) override;
  void on_exit(App& app) override;

  State state() const { return state_; }

 private:
  ActivationCallback callback_;
  std::unique_ptr<InstanceTransport> transport_;
  State state_ = State::Checking;
};

}  // namespace quorin::single_instance
