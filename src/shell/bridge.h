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

inline constexpr std::string_view kVersionCommand = "plugin:app|version";
std::string not_found_text(std::string_view command);

// Decides access, answers the built-ins, hands the rest to `handler`, and makes
// sure `send` is called exactly once with the encoded reply.
void handle_call(const AppContext& context, const CommandHandler& handler, Window* window,
                 std::string_view webview_label, const CallOrigin& origin, IncomingCall call,
                 const std::function<void(std::string)>& send);

}  // namespace quorin::bridge
