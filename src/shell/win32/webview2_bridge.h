#pragma once
// The host half of the bridge on WebView2: web messages from the page-side
// transport (bridge_webview2.js) into the bridge core, replies back to the
// document that asked.
#include <windows.h>
#include <wrl/client.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "WebView2.h"
#include "base/error.h"
#include "shell/access.h"
#include "shell/app.h"
#include "shell/bridge.h"
#include "shell/window_controls.h"

namespace quorin::win32 {

// One call as the page-side transport sends it: a JSON header line, then the
// arguments.
struct WebMessage {
  std::string command;
  std::uint32_t success_callback = 0;
  std::uint32_t error_callback = 0;
  bridge::ArgumentForm form = bridge::ArgumentForm::None;
  std::string mark;             // the sending document's reply mark
  std::wstring_view arguments;  // within the message text
};

Result<WebMessage> parse_web_message(std::wstring_view text);

// What a document's guard (document_guard_webview2.js) reports: a header
// line naming the kind and the document's reply mark, nothing after it.
struct GuardReport {
  enum class Kind {
    Print,       // the document's print() asks to print
    Activation,  // the user clicked or pressed a key in the document
    Controls,    // where the document's marked window buttons are now
    Shown,       // the document has been drawn, with or without a title bar
    Colour,      // the colour the document shows now
  };
  Kind kind = Kind::Print;
  std::string mark;
  std::vector<ControlArea> controls;
  bool title_bar = false;
  std::string colour;  // as the page wrote it; empty for none
};
std::optional<GuardReport> parse_guard_report(std::wstring_view text);

// Whether the arguments exceed the bridge limit (in UTF-8 bytes, or in bytes).
bool exceeds_limit(const WebMessage& message);
// The arguments in the form the bridge core reads.
Result<std::string> argument_bytes(const WebMessage& message);

// The reply text as the sending document recognises it.
std::wstring reply_message(std::string_view mark, std::string_view reply);

// The script added to every document: the document's guard, and the transport
// around the page-side library where the app has the library injected.
std::wstring bridge_document_script(const AppContext& context);

class WebViewBridge {
 public:
  WebViewBridge(const AppContext& context, const CommandHandler& handler, Window& window, std::string webview_label);
  WebViewBridge(const WebViewBridge&) = delete;
  WebViewBridge& operator=(const WebViewBridge&) = delete;
  ~WebViewBridge();

  // Listens to the top-level document and to every frame the runtime reports.
  HRESULT attach(ICoreWebView2* webview);
  void detach();
  // Called when the top-level document, admitted by the access table,
  // reports the user's click or key.
  void on_user_activation(std::function<void()> callback) { on_activation_ = std::move(callback); }
  // Called when the top-level document, admitted by the access table, reports
  // where its marked window buttons are (`mark` reaches that document).
  using ControlsCallback = std::function<void(const std::string& mark, std::vector<ControlArea> areas)>;
  void on_window_controls(ControlsCallback callback) { on_controls_ = std::move(callback); }
  // Called when the top-level document (any) reports it has been drawn.
  using ShownCallback = std::function<void(const std::string& address, bool title_bar)>;
  void on_page_shown(ShownCallback callback) { on_shown_ = std::move(callback); }
  // The colour the app's top-level document shows, whenever it changes.
  using ColourCallback = std::function<void(const std::string& colour)>;
  void on_page_colour(ColourCallback callback) { on_colour_ = std::move(callback); }

 private:
  // `reply` posts one text to the document that sent the message, or drops it.
  // `top_level`: the message came from the top-level document, not a frame.
  void on_message(ICoreWebView2WebMessageReceivedEventArgs* args, bool top_level,
                  const std::function<void(const std::wstring&)>& reply);
  void watch_frame(ICoreWebView2Frame* frame);
  // Whether the top-level document the window shows now is one of the app's.
  bool shows_admitted_document() const;

  const AppContext& context_;
  const CommandHandler& handler_;
  Window& window_;
  std::string webview_label_;
  AccessCache access_;
  std::function<void()> on_activation_;
  ControlsCallback on_controls_;
  ShownCallback on_shown_;
  ColourCallback on_colour_;
  Microsoft::WRL::ComPtr<ICoreWebView2> webview_;
  EventRegistrationToken message_token_{};
  EventRegistrationToken frame_token_{};
  struct FrameWatch {
    Microsoft::WRL::ComPtr<ICoreWebView2Frame2> frame;
    EventRegistrationToken message{};
    EventRegistrationToken destroyed{};
    EventRegistrationToken nested{};
  };
  std::map<ICoreWebView2Frame*, FrameWatch> frames_;
};

}  // namespace quorin::win32
