#include "shell/bridge.h"

#include <memory>

namespace quorin::bridge {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

std::optional<std::uint32_t> callback_id(const nlohmann::json& message, const char* key) {
  auto it = message.find(key);
  if (it == message.end() || !it->is_number_unsigned()) return std::nullopt;
  auto value = it->get<std::uint64_t>();
  if (value == 0 || value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

Result<Message> decode_message(std::string_view text, std::optional<RawBytes> bytes) {
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return fail("bridge message is not a JSON object");
  auto kind = message.find("kind");
  if (kind == message.end() || !kind->is_string()) return fail("bridge message has no kind");
  if (*kind == "drag") return Message{MessageKind::Drag, {}};
  if (*kind == "drag-double-click") return Message{MessageKind::DragDoubleClick, {}};
  if (*kind != "invoke") return fail("bridge message has an unknown kind");

  auto command = message.find("cmd");
  auto success = callback_id(message, "callback");
  auto error = callback_id(message, "error");
  if (command == message.end() || !command->is_string() || !success || !error || *success == *error) {
    return fail("bridge invoke message is malformed");
  }
  Message result{MessageKind::Invoke, IncomingCall{command->get<std::string>(), *success, *error, {}}};
  if (bytes) {
    result.call.payload = std::move(*bytes);
  } else {
    auto payload = message.find("payload");
    result.call.payload = payload == message.end() ? nlohmann::json::object() : std::move(*payload);
  }
  return result;
}

std::string encode_reply(std::uint32_t callback, const nlohmann::json& value) {
  nlohmann::json reply = {{"id", callback}, {"value", value}};
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

void handle_call(const AppContext& context, const CommandHandler& handler, Window* window,
                 std::string_view webview_label, const CallOrigin& origin, IncomingCall call,
                 const std::function<void(std::string)>& send) {
  const std::uint32_t ok = call.success_callback;
  const std::uint32_t err = call.error_callback;
  auto reply = [send, ok, err](const CommandReply& r) {
    send(encode_reply(r.kind == CommandReply::Kind::Success ? ok : err, r.value));
  };

  const std::string window_label = window ? window->label() : std::string();
  auto decision = decide_access(context.access_table, call.command, window_label, webview_label, origin);
  if (!decision) {
    reply(CommandReply::failure(acl_refusal_text(call.command)));
    return;
  }
  if (call.command.starts_with(kPluginPrefix)) {
    if (call.command == kVersionCommand) {
      reply(CommandReply::success(context.config.version));
    } else {
      reply(CommandReply::failure(not_found_text(call.command)));
    }
    return;
  }
  if (!handler) {
    reply(CommandReply::failure(not_found_text(call.command)));
    return;
  }

  // The handler may answer or not; either way the page hears exactly once.
  auto answered = std::make_shared<bool>(false);
  ReplyChannel channel(call.command, ok, err, [answered, reply](CommandReply r) {
    *answered = true;
    reply(r);
  });
  std::string command = call.command;
  CommandInvocation invocation{std::move(call.command), std::move(call.payload), window,
                               std::string(webview_label), std::move(*decision), std::move(channel)};
  bool handled = handler(std::move(invocation));
  if (*answered) return;
  if (!handled) {
    reply(CommandReply::failure(not_found_text(command)));
  } else {
    reply(CommandReply::failure("command " + command + " returned without a reply"));
  }
}

}  // namespace quorin::bridge
