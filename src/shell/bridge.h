#pragma once
// The portable half of the script bridge: what a page message means, who may
// make it, and the one reply it gets. Transports (WebKitGTK, WebView2) only move
// the texts.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/bridge_limits.h"
#include "shell/command_names.h"

namespace quorin::bridge {

enum class MessageKind { Invoke, Drag, DragDoubleClick };

struct IncomingCall {
  std::string command;
  std::uint32_t success_callback = 0;
  std::uint32_t error_callback = 0;
  Payload payload;
};

struct Message {
  MessageKind kind = MessageKind::Invoke;
  IncomingCall call;  // Invoke only
};

// `bytes` is set when the page passed a byte buffer or an array as arguments.
Result<Message> decode_message(std::string_view text, std::optional<RawBytes> bytes);

// The text the page-side library settles a promise from.
std::string encode_reply(std::uint32_t callback, const nlohmann::json& value);

std::string not_found_text(std::string_view command);

// Decides access, answers the built-ins, hands the rest to `handler`, and makes
// sure `send` is called exactly once with the encoded reply.
void handle_call(const AppContext& context, const CommandHandler& handler, Window* window,
                 std::string_view webview_label, const CallOrigin& origin, IncomingCall call,
                 const std::function<void(std::string)>& send);

// How a transport carries the arguments apart from the command name.
enum class ArgumentForm : std::uint8_t { None = 0, JsonText = 1, Bytes = 2 };

// The arguments as the command sees them: nothing is an empty object.
Result<Payload> read_arguments(ArgumentForm form, std::string_view data);

// One call whose arguments have not been read yet.
struct PendingCall {
  std::string_view command;
  std::uint32_t success_callback = 0;
  std::uint32_t error_callback = 0;
  ArgumentForm form = ArgumentForm::None;
  std::string_view arguments;  // read only once the call is admitted and reaches a command
  // Made by the window's top-level document. Only it may wait for an answer
  // that comes later from the shell itself: a frame may be replaced by a
  // document that is not the app's before then.
  bool top_level = true;
};

// handle_call with the access decision already made: a refused call is answered
// without its arguments ever being read.
void answer_call(const AppContext& context, const CommandHandler& handler, Window* window,
                 std::string_view webview_label, const AccessDecision& decision, const PendingCall& call,
                 const std::function<void(std::string)>& send);

}  // namespace quorin::bridge
