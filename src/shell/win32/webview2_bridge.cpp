#include "shell/win32/webview2_bridge.h"

#include <nlohmann/json.hpp>

#include <cwchar>
#include <memory>

#include "base/json_string.h"
#include "base/log.h"
#include "base/win_text.h"
#include "config/build_settings.h"
#include "shell/win32/com_callback.h"
#include "shell/win32/com_text.h"
#include "shell/win32/webview2_features.h"
#include "shell/win32/webview2_requests.h"

namespace quorin {
namespace embedded {
extern const std::string_view kBridgeScript;
extern const std::string_view kWebView2BridgeScript;
extern const std::string_view kDocumentGuardScript;
}  // namespace embedded

namespace win32 {
namespace {

using Microsoft::WRL::ComPtr;

constexpr std::wstring_view kReplyPrefix = L"quorin:";
// Sixteen random bytes in hex, as the page-side transport makes it.
constexpr std::size_t kMarkLength = 32;

void dev_log(const std::string& text) {
  if (build::kDevBuild) log_line(text);
}

std::optional<std::uint32_t> callback_id(const nlohmann::json& header, const char* key) {
  auto it = header.find(key);
  if (it == header.end() || !it->is_number_unsigned()) return std::nullopt;
  const auto value = it->get<std::uint64_t>();
  if (value == 0 || value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

bool is_mark(const std::string& mark) {
  if (mark.size() != kMarkLength) return false;
  for (char c : mark) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The longest message the page-side transport sends: a header line (the
// command name is the page's choice, so it is bounded here) and arguments
// within the bridge limit, which in UTF-16 units is never more than in
// UTF-8 bytes.
constexpr std::size_t kMaxHeaderUnits = 64 * 1024;
constexpr std::size_t kMaxMessageUnits = kMaxHeaderUnits + bridge::kMaxArgumentBytes;

struct CoTaskMemDeleter {
  void operator()(wchar_t* text) const { ::CoTaskMemFree(text); }
};
using CoTaskText = std::unique_ptr<wchar_t, CoTaskMemDeleter>;

// The JSON form of a message can be no longer than this for a message of
// kMaxMessageUnits: JSON writes a unit in at most six ("\u0000"), within quotes.
constexpr std::size_t kMaxJsonUnits = 6 * kMaxMessageUnits + 2;

// The text of a web message as the page posted it; nothing when it is not a
// string, or when it is longer than any bridge call (`too_long`).
// TryGetWebMessageAsString hands back a C string, which ends at the first
// U+0000: the bytes form's zero bytes, and all after them, would be lost
// without a word. The JSON form escapes U+0000.
std::optional<std::wstring> message_text(ICoreWebView2WebMessageReceivedEventArgs* args, bool& too_long) {
  too_long = false;
  LPWSTR json_text = nullptr;
  const HRESULT result = args->get_WebMessageAsJson(&json_text);
  const CoTaskText owned(json_text);
  if (FAILED(result) || !owned) return std::nullopt;
  // Its own length alone drops what the transport never sends, before anything reads it.
  const std::wstring_view json(owned.get(), ::wcsnlen(owned.get(), kMaxJsonUnits + 1));
  if (json.size() > kMaxJsonUnits) {
    too_long = true;
    return std::nullopt;
  }
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  auto decoded = decode_json_string(std::u16string_view(reinterpret_cast<const char16_t*>(json.data()), json.size()));
  if (!decoded) return std::nullopt;
  if (decoded->size() > kMaxMessageUnits) {
    too_long = true;
    return std::nullopt;
  }
  return std::wstring(reinterpret_cast<const wchar_t*>(decoded->data()), decoded->size());
}

std::string message_source(ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR source = nullptr;
  args->get_Source(&source);
  return take_string(source);
}

}  // namespace

Result<WebMessage> parse_web_message(std::wstring_view text) {
  const std::size_t line_end = text.find(L'\n');
  if (line_end == std::wstring_view::npos) return fail("bridge message has no header line");
  auto header_text = narrow_exact(text.substr(0, line_end));
  if (!header_text) return fail("bridge message header is not well-formed text");
  const nlohmann::json header = nlohmann::json::parse(*header_text, nullptr, false);
  if (header.is_discarded() || !header.is_object()) return fail("bridge message header is not a JSON object");
  const auto kind = header.find("kind");
  const auto command = header.find("cmd");
  const auto form = header.find("form");
  const auto mark = header.find("mark");
  const auto success = callback_id(header, "callback");
  const auto error = callback_id(header, "error");
  if (kind == header.end() || *kind != "invoke" || command == header.end() || !command->is_string() || !success ||
      !error || *success == *error || form == header.end() || !form->is_number_unsigned() ||
      form->get<std::uint64_t>() > static_cast<std::uint64_t>(bridge::ArgumentForm::Bytes) || mark == header.end() ||
      !mark->is_string() || !is_mark(mark->get<std::string>())) {
    return fail("bridge invoke message is malformed");
  }
  WebMessage message;
  message.command = command->get<std::string>();
  message.success_callback = *success;
  message.error_callback = *error;
  message.form = static_cast<bridge::ArgumentForm>(form->get<std::uint64_t>());
  message.mark = mark->get<std::string>();
  message.arguments = text.substr(line_end + 1);
  return message;
}

std::optional<GuardReport> parse_guard_report(std::wstring_view text) {
  const std::size_t line_end = text.find(L'\n');
  if (line_end == std::wstring_view::npos || line_end + 1 != text.size()) return std::nullopt;
  auto header_text = narrow_exact(text.substr(0, line_end));
  if (!header_text) return std::nullopt;
  const nlohmann::json header = nlohmann::json::parse(*header_text, nullptr, false);
  if (!header.is_object()) return std::nullopt;
  const auto kind = header.find("kind");
  const auto mark = header.find("mark");
  if (kind == header.end() || !kind->is_string() || mark == header.end() || !mark->is_string() ||
      !is_mark(mark->get<std::string>())) {
    return std::nullopt;
  }
  GuardReport report;
  if (*kind == "print" && header.size() == 2) {
    report.kind = GuardReport::Kind::Print;
  } else if (*kind == "activation" && header.size() == 2) {
    report.kind = GuardReport::Kind::Activation;
  } else if (const auto title_bar = header.find("title-bar");
             *kind == "shown" && header.size() == 3 && title_bar != header.end() && title_bar->is_boolean()) {
    report.kind = GuardReport::Kind::Shown;
    report.title_bar = title_bar->get<bool>();
  } else if (const auto value = header.find("value");
             *kind == "colour" && header.size() == 3 && value != header.end() && value->is_string()) {
    report.kind = GuardReport::Kind::Colour;
    report.colour = value->get<std::string>();
  } else if (*kind == "controls" && header.size() == 4) {
    auto areas = control_areas(header);
    if (!areas) return std::nullopt;
    report.kind = GuardReport::Kind::Controls;
    report.controls = std::move(*areas);
  } else {
    return std::nullopt;
  }
  report.mark = mark->get<std::string>();
  return report;
}

bool exceeds_limit(const WebMessage& message) {
  const std::wstring_view arguments = message.arguments;
  if (arguments.size() > bridge::kMaxArgumentBytes) return true;
  // Bytes travel one per character; JSON text counts in UTF-8, where every
  // UTF-16 unit is at most three bytes, so most calls need no count.
  if (message.form != bridge::ArgumentForm::JsonText || arguments.size() * 3 <= bridge::kMaxArgumentBytes) {
    return false;
  }
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, arguments.data(), static_cast<int>(arguments.size()), nullptr,
                                           0, nullptr, nullptr);
  return static_cast<std::size_t>(length) > bridge::kMaxArgumentBytes;
}

Result<std::string> argument_bytes(const WebMessage& message) {
  const std::wstring_view arguments = message.arguments;
  switch (message.form) {
    case bridge::ArgumentForm::None:
      return std::string();
    case bridge::ArgumentForm::Bytes: {
      std::string bytes(arguments.size(), '\0');
      for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] > 0xFF) return fail("bridge message bytes are out of range");
        bytes[i] = static_cast<char>(arguments[i]);
      }
      return bytes;
    }
    case bridge::ArgumentForm::JsonText:
      return narrow(arguments);
  }
  return fail("bridge message has an unknown argument form");
}

std::wstring reply_message(std::string_view mark, std::string_view reply) {
  std::wstring text(kReplyPrefix);
  text += widen(mark);
  text += L'\n';
  text += widen(reply);
  return text;
}

std::wstring bridge_document_script(const AppContext& context) {
  // Every document reports to the host, whether or not it gets the library.
  std::string script(embedded::kDocumentGuardScript);
  script += "\n";
  if (!context.config.inject_script_api) return widen(script);
  for (const auto& library : context.script_api_bundle) {
    script += "(";
    script += embedded::kWebView2BridgeScript;
    script += ")(";
    script += library;
    script += ");\n";
  }
  return widen(script);
}

WebViewBridge::WebViewBridge(const AppContext& context, const CommandHandler& handler, Window& window,
                             std::string webview_label)
    : context_(context),
      handler_(handler),
      window_(window),
      webview_label_(std::move(webview_label)),
      access_(context.access_table, window.label(), webview_label_) {}

WebViewBridge::~WebViewBridge() { detach(); }

HRESULT WebViewBridge::attach(ICoreWebView2* webview) {
  webview_ = webview;
  ComPtr<ICoreWebView2WebMessageReceivedEventHandler> listener;
  listener.Attach(make_callback<ICoreWebView2WebMessageReceivedEventHandler>(
      IID_ICoreWebView2WebMessageReceivedEventHandler,
      [this](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
        // The top-level document: PostWebMessageAsString reaches the
        // document the web view shows now, which is the sender while this
        // handler runs on the thread that owns the view.
        ComPtr<ICoreWebView2> view(sender);
        on_message(args, true, [view](const std::wstring& text) { view->PostWebMessageAsString(text.c_str()); });
        return S_OK;
      }));
  HRESULT result = webview->add_WebMessageReceived(listener.Get(), &message_token_);
  if (FAILED(result)) return result;

  // Frames speak for themselves, each judged by its own document; a runtime
  // without frame events gives frames no way to the host at all.
  ComPtr<ICoreWebView2_4> webview4;
  if (SUCCEEDED(webview->QueryInterface(IID_ICoreWebView2_4, reinterpret_cast<void**>(webview4.GetAddressOf())))) {
    ComPtr<ICoreWebView2FrameCreatedEventHandler> on_frame;
    on_frame.Attach(make_callback<ICoreWebView2FrameCreatedEventHandler>(
        IID_ICoreWebView2FrameCreatedEventHandler, [this](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* args) {
          ComPtr<ICoreWebView2Frame> frame;
          if (SUCCEEDED(args->get_Frame(&frame)) && frame) watch_frame(frame.Get());
          return S_OK;
        }));
    webview4->add_FrameCreated(on_frame.Get(), &frame_token_);
  }
  return S_OK;
}

void WebViewBridge::watch_frame(ICoreWebView2Frame* frame) {
  FrameWatch watch;
  watch.frame.Attach(query_feature<ICoreWebView2Frame2>(
      frame, IID_ICoreWebView2Frame2, "ICoreWebView2Frame2",
      "frames get no bridge: their calls and the print guard's reports go unheard"));
  if (!watch.frame) return;
  ComPtr<ICoreWebView2FrameWebMessageReceivedEventHandler> listener;
  listener.Attach(make_callback<ICoreWebView2FrameWebMessageReceivedEventHandler>(
      IID_ICoreWebView2FrameWebMessageReceivedEventHandler,
      [this](ICoreWebView2Frame* sender, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
        ComPtr<ICoreWebView2Frame2> target;
        if (FAILED(sender->QueryInterface(IID_ICoreWebView2Frame2, reinterpret_cast<void**>(target.GetAddressOf())))) {
          return S_OK;
        }
        on_message(args, false, [target](const std::wstring& text) {
          // A frame removed while its call ran has no document to answer.
          BOOL destroyed = TRUE;
          if (SUCCEEDED(target->IsDestroyed(&destroyed)) && !destroyed) target->PostWebMessageAsString(text.c_str());
        });
        return S_OK;
      }));
  watch.frame->add_WebMessageReceived(listener.Get(), &watch.message);

  ComPtr<ICoreWebView2FrameDestroyedEventHandler> on_destroyed;
  on_destroyed.Attach(make_callback<ICoreWebView2FrameDestroyedEventHandler>(
      IID_ICoreWebView2FrameDestroyedEventHandler, [this](ICoreWebView2Frame* sender, IUnknown*) -> HRESULT {
        auto it = frames_.find(sender);
        if (it != frames_.end()) {
          it->second.frame->remove_WebMessageReceived(it->second.message);
          it->second.frame->remove_Destroyed(it->second.destroyed);
          frames_.erase(it);
        }
        return S_OK;
      }));
  watch.frame->add_Destroyed(on_destroyed.Get(), &watch.destroyed);

  // Frames inside frames, where the runtime reports them.
  ComPtr<ICoreWebView2Frame7> frame7;
  frame7.Attach(query_feature<ICoreWebView2Frame7>(frame, IID_ICoreWebView2Frame7, "ICoreWebView2Frame7",
                                                   "frames inside frames have no bridge"));
  if (frame7) {
    ComPtr<ICoreWebView2FrameChildFrameCreatedEventHandler> on_child;
    on_child.Attach(make_callback<ICoreWebView2FrameChildFrameCreatedEventHandler>(
        IID_ICoreWebView2FrameChildFrameCreatedEventHandler,
        [this](ICoreWebView2Frame*, ICoreWebView2FrameCreatedEventArgs* args) -> HRESULT {
          ComPtr<ICoreWebView2Frame> child;
          if (SUCCEEDED(args->get_Frame(&child)) && child) watch_frame(child.Get());
          return S_OK;
        }));
    frame7->add_FrameCreated(on_child.Get(), &watch.nested);
  }
  frames_[frame] = std::move(watch);
}

void WebViewBridge::detach() {
  for (auto& [frame, watch] : frames_) {
    watch.frame->remove_WebMessageReceived(watch.message);
    watch.frame->remove_Destroyed(watch.destroyed);
  }
  frames_.clear();
  if (!webview_) return;
  webview_->remove_WebMessageReceived(message_token_);
  ComPtr<ICoreWebView2_4> webview4;
  if (SUCCEEDED(webview_->QueryInterface(IID_ICoreWebView2_4, reinterpret_cast<void**>(webview4.GetAddressOf())))) {
    webview4->remove_FrameCreated(frame_token_);
  }
  webview_.Reset();
}

bool WebViewBridge::shows_admitted_document() const {
  if (!webview_) return false;
  LPWSTR source = nullptr;
  if (FAILED(webview_->get_Source(&source))) return false;
  return admits_window_commands(context_, webview_label_, take_string(source));
}

void WebViewBridge::on_message(ICoreWebView2WebMessageReceivedEventArgs* args, bool top_level,
                               const std::function<void(const std::wstring&)>& reply) {
  // A page can post any amount itself.
  bool too_long = false;
  const std::optional<std::wstring> owned = message_text(args, too_long);
  if (too_long) log_line("dropped a web message longer than any bridge call from " + message_source(args));
  if (!owned) return;
  const std::wstring_view text(*owned);
  if (const auto report = parse_guard_report(text)) {
    // Judged, like a call, by the document the runtime names.
    const std::string source = message_source(args);
    const bool admitted = admits_window_commands(context_, webview_label_, source);
    if (report->kind == GuardReport::Kind::Activation) {
      if (top_level && admitted && on_activation_) on_activation_();
    } else if (report->kind == GuardReport::Kind::Shown) {
      if (top_level && on_shown_) on_shown_(source, report->title_bar);
    } else if (report->kind == GuardReport::Kind::Colour) {
      if (top_level && admitted && on_colour_ && shows_admitted_document()) on_colour_(report->colour);
    } else if (report->kind == GuardReport::Kind::Controls) {
      // A report the document sent before it gave way to another may arrive
      // after: the buttons are the window's only while the document the
      // window shows is one of the app's too.
      if (top_level && admitted && on_controls_ && shows_admitted_document()) {
        on_controls_(report->mark, std::move(report->controls));
      }
    } else if (admitted) {
      // The document's own print() is called when this answer reaches it.
      reply(reply_message(report->mark, R"({"print":true})"));
    } else {
      log_line("refused print() from " + source + ": the document is not one of the app's");
    }
    return;
  }
  auto message = parse_web_message(text);
  if (!message) {
    // Not a call of the page-side transport: nobody waits for an answer.
    dev_log("dropped a web message: " + message.error().message);
    return;
  }
  const std::string mark = message->mark;
  // By value: a command may answer later, from the event loop.
  std::function<void(const std::string&)> send = [reply, mark](const std::string& answer) {
    reply(reply_message(mark, answer));
  };
  // The top-level document that asked may have been replaced by then, and a
  // reply reaches whichever document is there: a late one goes only to a
  // document that may still hear that command's answers.
  const auto during_call = std::make_shared<bool>(true);
  if (top_level && webview_) {
    send = [send, during_call, view = webview_, &context = context_, window = window_.label(),
            webview = webview_label_, command = message->command](const std::string& answer) {
      if (!*during_call) {
        LPWSTR source = nullptr;
        view->get_Source(&source);
        const CallOrigin now{CallOrigin::Kind::Remote, take_string(source)};
        if (!decide_access(context.access_table, command, window, webview, now)) return;
      }
      send(answer);
    };
  }
  if (exceeds_limit(*message)) {
    send(bridge::encode_reply(message->error_callback, bridge::too_large_text(message->command)));
    return;
  }
  // Judged by the document the runtime says sent the message, never by
  // anything the message says about itself; a refused caller's arguments
  // are never read.
  const std::string source = message_source(args);
  const AccessDecision& decision = access_.decide(message->command, CallOrigin{CallOrigin::Kind::Remote, source});
  std::string arguments;
  if (decision) {
    auto converted = argument_bytes(*message);
    if (!converted) {
      dev_log("dropped a bridge message: " + converted.error().message);
      return;
    }
    arguments = std::move(*converted);
  }
  bridge::PendingCall call{message->command, message->success_callback, message->error_callback, message->form,
                           arguments, top_level};
  bridge::answer_call(context_, handler_, &window_, webview_label_, decision, call, send);
  *during_call = false;
}

}  // namespace win32
}  // namespace quorin
