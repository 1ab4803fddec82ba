#include "shell/bridge.h"

#include <memory>

#include "shell/window_state.h"

namespace quorin::bridge {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kArgumentsNotJson = "bridge message is malformed: the arguments are not JSON";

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

namespace {

// The window's state now, or, with {"after": n}, once it differs from change
// n; a frame is always answered now.
void answer_window_state(Window* window, bool top_level, const std::function<Result<Payload>()>& payload,
                         std::uint32_t ok, std::uint32_t err, const std::function<void(std::string)>& send) {
  WindowStateWatch* watch = window ? window->state_watch() : nullptr;
  if (!watch) {
    send(encode_reply(err, not_found_text(kWindowStateCommand)));
    return;
  }
  std::optional<std::uint64_t> after;
  if (top_level) {
    auto arguments = payload();
    const auto* object = arguments ? std::get_if<nlohmann::json>(&*arguments) : nullptr;
    if (object && object->is_object()) {
      const auto found = object->find("after");
      if (found != object->end() && found->is_number_unsigned()) after = found->get<std::uint64_t>();
    }
  }
  watch->ask(after, [send, ok](const nlohmann::json& state) { send(encode_reply(ok, state)); });
}

// Answers the built-ins and hands the rest to `handler`; `payload` builds the
// arguments and runs only for a call that reaches the handler.
void run_admitted(const AppContext& context, const CommandHandler& handler, Window* window,
                  std::string_view webview_label, const std::vector<const AccessEntry*>& access,
                  std::string_view command, std::uint32_t ok, std::uint32_t err, bool top_level,
                  const std::function<Result<Payload>()>& payload, const std::function<void(std::string)>& send) {
  auto reply = [&send, ok, err](const CommandReply& r) {
    send(encode_reply(r.kind == CommandReply::Kind::Success ? ok : err, r.value));
  };
  if (command.starts_with(kPluginPrefix)) {
    if (command == kVersionCommand) {
      reply(CommandReply::success(context.config.version));
    } else if (command == kWindowStateCommand) {
      answer_window_state(window, top_level, payload, ok, err, send);
    } else {
      reply(CommandReply::failure(not_found_text(command)));
    }
    return;
  }
  if (!handler) {
    reply(CommandReply::failure(not_found_text(command)));
    return;
  }
  auto arguments = payload();
  if (!arguments) {
    reply(CommandReply::failure(arguments.error().message));
    return;
  }

  // The handler may answer or not; either way the page hears exactly once.
  auto answered = std::make_shared<bool>(false);
  ReplyChannel channel(std::string(command), ok, err, [answered, send, ok, err](CommandReply r) {
    *answered = true;
    send(encode_reply(r.kind == CommandReply::Kind::Success ? ok : err, r.value));
  });
  CommandInvocation invocation{std::string(command), std::move(*arguments), window, std::string(webview_label),
                               access, std::move(channel)};
  bool handled = handler(std::move(invocation));
  if (*answered) return;
  // A handler that keeps the channel answers later, from the event loop; the
  // channel's sink holds the other reference to `answered` while it lives.
  if (handled && answered.use_count() > 1) return;
  if (!handled) {
    reply(CommandReply::failure(not_found_text(command)));
  } else {
    reply(CommandReply::failure("command " + std::string(command) + " returned without a reply"));
  }
}

}  // namespace

void handle_call(const AppContext& context, const CommandHandler& handler, Window* window,
                 std::string_view webview_label, const CallOrigin& origin, IncomingCall call,
                 const std::function<void(std::string)>& send) {
  const std::string window_label = window ? window->label() : std::string();
  auto decision = decide_access(context.access_table, call.command, window_label, webview_label, origin);
  if (!decision) {
    send(encode_reply(call.error_callback, acl_refusal_text(call.command)));
    return;
  }
  run_admitted(context, handler, window, webview_label, *decision, call.command, call.success_callback,
               call.error_callback, true, [&call]() -> Result<Payload> { return std::move(call.payload); }, send);
}

namespace {

// The one shape real pages send, an object of plain strings such as
// {"downloadUrl":"..."}, read without the general parser's byte-at-a-time
// string lexing, which dominates the cost of a large argument. Anything else
// (escapes, other value types, non-ASCII text, nesting) returns nullopt and goes
// to the general parser, so the result is always the one it would give.
bool plain_ascii(std::string_view text) {
  unsigned char bad = 0;
  for (unsigned char c : text) bad |= static_cast<unsigned char>((c < 0x20) | (c == '\\') | (c >= 0x80));
  return bad == 0;
}

std::string_view skip_space(std::string_view text) {
  while (!text.empty() && (text[0] == ' ' || text[0] == '\t' || text[0] == '\n' || text[0] == '\r')) {
    text.remove_prefix(1);
  }
  return text;
}

// A plain string at the start of `text` (after the opening quote is checked);
// advances `text` past it.
std::optional<std::string_view> plain_string(std::string_view& text) {
  if (text.empty() || text[0] != '"') return std::nullopt;
  const auto close = text.find('"', 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view inner = text.substr(1, close - 1);
  if (!plain_ascii(inner)) return std::nullopt;
  text.remove_prefix(close + 1);
  return inner;
}

std::optional<nlohmann::json> plain_string_object(std::string_view text) {
  text = skip_space(text);
  if (text.empty() || text[0] != '{') return std::nullopt;
  text = skip_space(text.substr(1));
  nlohmann::json object = nlohmann::json::object();
  if (!text.empty() && text[0] == '}') {
    text = skip_space(text.substr(1));
    return text.empty() ? std::optional(std::move(object)) : std::nullopt;
  }
  for (;;) {
    auto key = plain_string(text);
    if (!key) return std::nullopt;
    text = skip_space(text);
    if (text.empty() || text[0] != ':') return std::nullopt;
    text = skip_space(text.substr(1));
    auto value = plain_string(text);
    if (!value) return std::nullopt;
    // The general parser keeps the last of repeated keys; so does this.
    object[std::string(*key)] = std::string(*value);
    text = skip_space(text);
    if (text.empty()) return std::nullopt;
    if (text[0] == '}') break;
    if (text[0] != ',') return std::nullopt;
    text = skip_space(text.substr(1));
  }
  text = skip_space(text.substr(1));
  if (!text.empty()) return std::nullopt;
  return object;
}

}  // namespace

Result<Payload> read_arguments(ArgumentForm form, std::string_view data) {
  switch (form) {
    case ArgumentForm::None:
      return nlohmann::json::object();
    case ArgumentForm::Bytes:
      return RawBytes(data.begin(), data.end());
    case ArgumentForm::JsonText: {
      if (auto plain = plain_string_object(data)) return std::move(*plain);
      nlohmann::json value = nlohmann::json::parse(data, nullptr, false);
      if (value.is_discarded()) return fail(std::string(kArgumentsNotJson));
      return value;
    }
  }
  return fail(std::string(kArgumentsNotJson));
}

void answer_call(const AppContext& context, const CommandHandler& handler, Window* window,
                 std::string_view webview_label, const AccessDecision& decision, const PendingCall& call,
                 const std::function<void(std::string)>& send) {
  if (!decision) {
    send(encode_reply(call.error_callback, acl_refusal_text(call.command)));
    return;
  }
  run_admitted(context, handler, window, webview_label, *decision, call.command, call.success_callback,
               call.error_callback, call.top_level, [&call] { return read_arguments(call.form, call.arguments); },
               send);
}

}  // namespace quorin::bridge
