// The WebView2 host of a Win32 window: the controller over the client area
// (inside the resize band of a frameless window), the settings, the
// page-side library in every document, the bridge, and what happens when the
// page cannot be shown.
//
// Recovery follows the schedule the Linux shell follows (shell/recovery.h):
// when the page's renderer ends, the page is reloaded, and when it ends again
// within a short time a built-in page with a Reload button is shown instead
// of reloading in a loop; when the app cannot be reached, a built-in offline
// page retries with a growing delay. The built-in pages are documents
// without an address of their own (NavigateToString), which no access-table
// entry admits; their buttons navigate to the shell's own scheme, which is
// acted upon only while a built-in page is the one shown and is turned down
// for every other page.
//
// Links out of the app follow the Linux shell too: a link the user clicks in
// the app's page that leads to another site opens in the user's browser, and
// while a page outside the app is shown the shell's own title strip
// (title_strip_win32.cpp; when it shows: shell/title_strip_rule.h) sits
// above it and leads back.
#include <windows.h>
#include <wrl/client.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "WebView2.h"
#include "base/log.h"
#include "base/win_error.h"
#include "base/win_text.h"
#include "config/build_settings.h"
#include "shell/builtin_pages.h"
#include "shell/link_policy.h"
#include "shell/page_colour.h"
#include "shell/recovery.h"
#include "shell/title_strip_rule.h"
#include "shell/window_addresses.h"
#include "shell/window_controls.h"
#include "shell/win32/com_callback.h"
#include "shell/win32/com_text.h"
#include "shell/win32/host_timers.h"
#include "shell/win32/page_host.h"
#include "shell/win32/webview2_bridge.h"
#include "shell/win32/webview2_dialogs.h"
#include "shell/win32/webview2_downloads.h"
#include "shell/win32/webview2_environment.h"
#include "shell/win32/webview2_features.h"
#include "shell/win32/webview2_runtime.h"
#include "shell/win32/title_strip_win32.h"
#include "shell/win32/webview2_requests.h"
#include "shell/win32/shell_keys_win32.h"
#include "shell/win32/window_controls_win32.h"
#include "shell/win32/window_menu_win32.h"

namespace quorin::win32 {
namespace {

using Microsoft::WRL::ComPtr;
using Clock = std::chrono::steady_clock;

constexpr wchar_t kHostProperty[] = L"quorin-page-host";
// After the browser ends, how long the host waits for its processes to be
// gone (they hold the user data folder) before it makes a new view anyway.
constexpr auto kBrowserExitBound = std::chrono::seconds(10);
// How long until a new view is tried again after one could not be made.
constexpr auto kRestartRetry = std::chrono::seconds(5);

// How a top-level navigation ended, from what the runtime reports; what the
// window shows then is judge_load's to say (shell/load_outcome.h).
// IsSuccess is FALSE for much more than an unreachable server (an HTTP 4xx
// page, a sign-in asked for, window.stop(), a link handed to another
// program); HttpStatusCode is 0 when no answer arrived.
LoadEnd translate_navigation_end(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, int http_status) {
  using Kind = LoadEnd::Kind;
  if (success || http_status != 0) return {Kind::Answered, http_status};
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
      return {Kind::CertificateRefused};
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR:
      return {Kind::NoAnswer};
    // A sign-in the user cancelled: the server's own page for it.
    case COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED: return {Kind::Answered, 401};
    case COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED: return {Kind::Answered, 407};
    // The connection given up by the runtime itself: the answer became a
    // download, or went to another program.
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED: return {Kind::Download};
    default: return {Kind::Stopped};
  }
}

// The address of a document made with NavigateToString.
// https://learn.microsoft.com/en-us/dotnet/api/microsoft.web.webview2.core.corewebview2.navigatetostring
constexpr std::string_view kBuiltinPageSource = "about:blank";

const char* failure_kind_text(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED: return "the browser process ended";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED: return "the page's process ended";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE: return "the page stopped responding";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED: return "the process of a frame of the page ended";
    default: return "a helper process of the runtime ended";
  }
}

class WebView2Host final : public PageHost {
 public:
  explicit WebView2Host(const PageHostOptions& options)
      : window_(options.window),
        context_(*options.context),
        settings_(*options.settings),
        shell_window_(*options.shell_window),
        handler_(*options.handler),
        fatal_(options.fatal),
        start_address_(quorin::start_address(context_.config, settings_)),
        recovery_(settings_.link_address ? *settings_.link_address : start_address_),
        strip_(window_, context_.config.product_name, shell_window_,
               {.history_back = [this] { if (webview_) webview_->GoBack(); },
                .reload = [this] { carry_out(recovery_.reload_asked()); },
                .back_to_app = [this] { navigate(start_address_); }}),
        controls_(
            window_, [this](WindowControl control, ControlLook look) { show_control_look(control, look); },
            [this](WindowControl control) { (void)press_window_control(shell_window_, control); }),
        dialogs_(window_, context_, settings_.label),
        downloads_(context_, settings_.label) {
    ::SetPropW(window_, kHostProperty, this);
  }

  ~WebView2Host() override {
    ::KillTimer(window_, kRetryTimer);
    ::KillTimer(window_, kReplaceTimer);
    ::KillTimer(window_, kPaintTimer);
    ::KillTimer(window_, kBrowserExitTimer);
    ::KillTimer(window_, kReloadTimer);
    ::RemovePropW(window_, kHostProperty);
    close_view();
  }

  void start() {
    auto user_data = webview_user_data_folder(context_.config.identifier);
    if (!user_data) return fail_view(user_data.error());
    // The host may be gone before the runtime calls back; the window
    // property tells the callback whether it still is.
    HWND window = window_;
    auto created = create_webview_environment(*user_data, [window](Result<ICoreWebView2Environment*> environment) {
      auto* self = static_cast<WebView2Host*>(::GetPropW(window, kHostProperty));
      if (self != nullptr) self->environment_ready(std::move(environment));
    });
    if (!created) fail_view(created.error());
  }

  void resize() override {
    // A minimised window keeps the page at its last size, ready for the restore.
    if (!controller_ || ::IsIconic(window_)) return;
    RECT client{};
    ::GetClientRect(window_, &client);
    // The page stays clear of the resize band, which shows the window's own
    // background; it never shrinks below nothing on a tiny window.
    const int band = resize_band_width(window_, settings_);
    client.left = std::min(client.left + band, client.right);
    client.top = std::min(client.top + band, client.bottom);
    client.right = std::max(client.right - band, client.left);
    client.bottom = std::max(client.bottom - band, client.top);
    // The shell's title strip takes its height from the page instead of
    // covering the top of the page, where a foreign page keeps its own
    // controls.
    if (strip_.shown()) {
      strip_.place({client.left, client.top, client.right, std::min(client.top + strip_.height(), client.bottom)});
      client.top = std::min(client.top + strip_.height(), client.bottom);
    }
    controller_->put_Bounds(client);
    controls_.move(client);
  }

  void moved() override {
    if (controller_) controller_->NotifyParentWindowPositionChanged();
  }

  void focus() override {
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

  bool caption_at(POINT screen) const override { return strip_.caption_at(screen); }
  LRESULT control_at(POINT screen) const override { return controls_.hit_test(screen); }

  void open(const std::string& address) override {
    // Before the view exists, the first page is this one.
    carry_out(recovery_.open(address));
  }
  std::optional<COLORREF> background() const override { return page_colour_.value_or(view_colour_); }

  static void CALLBACK retry_timer(HWND window, UINT, UINT_PTR, DWORD) {
    ::KillTimer(window, kRetryTimer);
    auto* self = static_cast<WebView2Host*>(::GetPropW(window, kHostProperty));
    if (self != nullptr) self->carry_out(self->recovery_.retry_timer_fired());
  }

  // Outside the runtime's event that asked for it: the view is closed from
  // the message loop, never from inside its own handler.
  static void CALLBACK replace_timer(HWND window, UINT, UINT_PTR, DWORD) {
    ::KillTimer(window, kReplaceTimer);
    auto* self = static_cast<WebView2Host*>(::GetPropW(window, kHostProperty));
    if (self != nullptr) self->replace_view();
  }

 private:
  // The first view that cannot be made ends start-up; one made again after
  // the browser ended leaves the window with a way forward: the strip to
  // move or close it, a notice, and another try soon.
  void fail_view(const Error& error) {
    if (!restarting_) return fatal_(error);
    log_line("cannot make the page again: " + error.message);
    close_view();
    strip_.show(context_.config.product_name);
    resize();
    shell_window_.show_status(Window::StatusKind::Failed,
                              context_.config.product_name + " could not restart its page. It will try again.");
    ::SetTimer(window_, kReplaceTimer, static_cast<UINT>(std::chrono::milliseconds(kRestartRetry).count()),
               replace_timer);
  }

  void environment_ready(Result<ICoreWebView2Environment*> environment) {
    if (!environment) return fail_view(environment.error());
    environment_ = *environment;
    watch_browser_exit();
    HWND window = window_;
    auto* handler = make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [window](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
          auto* self = static_cast<WebView2Host*>(::GetPropW(window, kHostProperty));
          if (self == nullptr) {
            if (controller != nullptr) controller->Close();
          } else if (FAILED(result) || controller == nullptr) {
            self->fail_view(Error{"cannot create the WebView2 controller: " +
                               hresult_message(FAILED(result) ? result : E_POINTER)});
          } else {
            self->controller_ready(controller);
          }
          return S_OK;
        });
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> owned;
    owned.Attach(handler);
    const HRESULT result = (*environment)->CreateCoreWebView2Controller(window_, handler);
    if (FAILED(result)) fail_view(Error{"cannot create the WebView2 controller: " + hresult_message(result)});
  }

  void watch_shell_keys() {
    HWND window = window_;
    ComPtr<ICoreWebView2AcceleratorKeyPressedEventHandler> handler;
    handler.Attach(make_callback<ICoreWebView2AcceleratorKeyPressedEventHandler>(
        IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
        [window](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) -> HRESULT {
          if (auto* self = static_cast<WebView2Host*>(::GetPropW(window, kHostProperty))) self->shell_key(args);
          return S_OK;
        }));
    EventRegistrationToken token{};
    controller_->add_AcceleratorKeyPressed(handler.Get(), &token);
  }

  void shell_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
    COREWEBVIEW2_KEY_EVENT_KIND kind{};
    UINT virtual_key = 0;
    if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&virtual_key)) ||
        kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN) {
      return;
    }
    const auto key = shell_key_of(virtual_key);
    if (!key) return;
    const bool admitted = admits_window_commands(committed_);
    const KeyContext context{
        .zoom_keys = settings_.zoom_hotkeys_enabled,
        .devtools = settings_.devtools.value_or(build::kDevBuild),
        .app_page_with_title_bar = admitted && !strip_.shown() && recovery_.shown() == PageRecovery::Page::App,
        .admitted = admitted};
    switch (key_action(*key, context)) {
      case KeyAction::Page: return;
      case KeyAction::Engine:
      case KeyAction::Print: {
        ComPtr<ICoreWebView2AcceleratorKeyPressedEventArgs2> args2;
        if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2AcceleratorKeyPressedEventArgs2,
                                           reinterpret_cast<void**>(args2.GetAddressOf())))) {
          args2->put_IsBrowserAcceleratorKeyEnabled(TRUE);
        }
        return;
      }
      case KeyAction::Reload: {
        args->put_Handled(TRUE);
        COREWEBVIEW2_PHYSICAL_KEY_STATUS status{};
        if (SUCCEEDED(args->get_PhysicalKeyStatus(&status)) && status.WasKeyDown) return;
        // Never inside the runtime's event, which holds its input.
        ::SetTimer(window_, kReloadTimer, 0, reload_timer);
        return;
      }
    }
  }

  static void CALLBACK reload_timer(HWND window, UINT, UINT_PTR, DWORD) {
    ::KillTimer(window, kReloadTimer);
    auto* self = static_cast<WebView2Host*>(::GetPropW(window, kHostProperty));
    if (self != nullptr) self->carry_out(self->recovery_.reload_asked());
  }

  // The runtime's processes are gone some time after the browser reports its
  // end; the user data folder is free for a new environment only then.
  void watch_browser_exit() {
    ComPtr<ICoreWebView2Environment5> environment5;
    environment5.Attach(query_feature<ICoreWebView2Environment5>(
        environment_.Get(), IID_ICoreWebView2Environment5, "ICoreWebView2Environment5",
        "after the browser ends, a new view is made once a time has passed"));
    if (!environment5) return;
    HWND window = window_;
    ComPtr<ICoreWebView2BrowserProcessExitedEventHandler> handler;
    handler.Attach(make_callback<ICoreWebView2BrowserProcessExitedEventHandler>(
        IID_ICoreWebView2BrowserProcessExitedEventHandler,
        [window](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) {
          if (auto* self = static_cast<WebView2Host*>(::GetPropW(window, kHostProperty))) self->browser_exited();
          return S_OK;
        }));
    environment5->add_BrowserProcessExited(handler.Get(), nullptr);
  }

  void browser_exited() {
    if (!awaiting_browser_exit_) return;
    awaiting_browser_exit_ = false;
    ::KillTimer(window_, kBrowserExitTimer);
    ::SetTimer(window_, kReplaceTimer, 0, replace_timer);
  }

  static void CALLBACK browser_exit_timer(HWND window, UINT, UINT_PTR, DWORD) {
    ::KillTimer(window, kBrowserExitTimer);
    auto* self = static_cast<WebView2Host*>(::GetPropW(window, kHostProperty));
    if (self == nullptr) return;
    log_line("the browser's processes did not end within " + std::to_string(kBrowserExitBound.count()) +
             " s; making a new view");
    self->browser_exited();
  }

  void controller_ready(ICoreWebView2Controller* controller) {
    controller_ = controller;
    if (FAILED(controller_->get_CoreWebView2(&webview_)) || !webview_) {
      return fail_view(Error{"the WebView2 controller has no web view"});
    }
    if (restarting_) {
      // Back after a failed try: its notice and strip go.
      shell_window_.clear_status();
      if (!strip_rule_.shown()) strip_.hide();
    }
    // Each frame must be heard on its own frame object, judged by its own
    // document and answered there; a runtime without frame events cannot
    // give the bridge that, and the host does not run on it.
    ComPtr<ICoreWebView2_4> webview4;
    if (FAILED(webview_->QueryInterface(IID_ICoreWebView2_4, reinterpret_cast<void**>(webview4.GetAddressOf())))) {
      const std::wstring product = widen(context_.config.product_name);
      show_outdated_runtime_dialog(product, widen(build::kWebView2DownloadUrl));
      return fail_view(Error{context_.config.product_name + " " + std::string(kOutdatedRuntimeSummary) +
                          ": the installed one has no ICoreWebView2_4 (frame events)"});
    }
    ComPtr<ICoreWebView2Controller2> controller2;
    controller2.Attach(query_feature<ICoreWebView2Controller2>(
        controller_.Get(), IID_ICoreWebView2Controller2, "ICoreWebView2Controller2",
        "the band around the page is white where the page names no colour"));
    COREWEBVIEW2_COLOR colour{255, 255, 255, 255};
    if (controller2 && SUCCEEDED(controller2->get_DefaultBackgroundColor(&colour))) {
      view_colour_ = RGB(colour.R, colour.G, colour.B);
    }
    resize();
    controller_->put_IsVisible(TRUE);
    watch_window_keys(controller_.Get(), window_);
    watch_shell_keys();
    apply_settings();
    bridge_ = std::make_unique<WebViewBridge>(context_, handler_, shell_window_, settings_.label);
    bridge_->attach(webview_.Get());
    bridge_->on_user_activation([this] { downloads_.user_activated(); });
    bridge_->on_page_shown([this](const std::string& address, bool title_bar) { page_shown(address, title_bar); });
    bridge_->on_page_colour([this](const std::string& css) {
      const auto colour = parse_page_colour(css);
      set_page_colour(colour ? std::optional<COLORREF>(RGB(colour->r, colour->g, colour->b)) : std::nullopt);
    });
    bridge_->on_window_controls([this](const std::string& mark, std::vector<ControlArea> areas) {
      controls_mark_ = mark;
      RECT view{};
      if (controller_) controller_->get_Bounds(&view);
      controls_.place(areas, view);
    });
    watch_page();
    watch_page_requests(webview_.Get(), context_, settings_.label);
    dialogs_.attach(webview_.Get());
    downloads_.attach(webview_.Get(), window_);
    // A new view starts with no history of its own.
    strip_.set_can_go_back(false);

    // The library goes into every document before its scripts run, from the
    // first navigation on: the app's address is opened once the runtime has
    // taken the script.
    const std::wstring script = bridge_document_script(context_);
    HWND window = window_;
    auto* added = make_callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, [window](HRESULT result, LPCWSTR) {
          auto* self = static_cast<WebView2Host*>(::GetPropW(window, kHostProperty));
          if (self == nullptr) return S_OK;
          if (FAILED(result)) {
            self->fail_view(Error{"cannot add the page-side library: " + hresult_message(result)});
          } else {
            self->first_page();
          }
          return S_OK;
        });
    ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> owned;
    owned.Attach(added);
    if (script.empty()) {
      first_page();
    } else if (const HRESULT result = webview_->AddScriptToExecuteOnDocumentCreated(script.c_str(), added);
               FAILED(result)) {
      fail_view(Error{"cannot add the page-side library: " + hresult_message(result)});
    }
    if (settings_.focus) focus();
  }

  void first_page() { carry_out(recovery_.view_ready()); }

  void apply_settings() {
    ComPtr<ICoreWebView2Settings> settings;
    if (FAILED(webview_->get_Settings(&settings)) || !settings) return;
    const bool tools = settings_.devtools.value_or(build::kDevBuild);
    settings->put_IsScriptEnabled(settings_.javascript_disabled ? FALSE : TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_IsZoomControlEnabled(settings_.zoom_hotkeys_enabled ? TRUE : FALSE);
    // No browser keys: the shell lets the runtime act on the few it answers
    // (shell/shell_keys.h), key by key.
    ComPtr<ICoreWebView2Settings3> settings3;
    settings3.Attach(query_feature<ICoreWebView2Settings3>(
        settings.Get(), IID_ICoreWebView2Settings3, "ICoreWebView2Settings3",
        "the browser's keys (find, reload, print) act on the page as in a browser"));
    if (settings3) settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(build::kDevBuild ? TRUE : FALSE);
    settings->put_AreDevToolsEnabled(tools ? TRUE : FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    // The runtime's own error page stays for other sites, under the strip;
    // the shell's offline page replaces it for the app (judge_load).
    settings->put_IsBuiltInErrorPageEnabled(TRUE);
    // Drag regions are set per navigation (drag_regions_for).
  }

  // The page's `app-region: drag` title bar is the window's caption (the
  // runtime moves the window, snaps it, maximises it on a double click and
  // opens the system menu) for admitted documents and the shell's own pages.
  // The setting "takes effect after the next navigation": it is set in
  // NavigationStarting for that navigation's target, and put back on once a
  // document has committed, so that a runtime which takes the value as a
  // navigation starts, before the host hears of it, still gives the app's
  // title bar back after a way back from another site (a sign-in). Read so,
  // a foreign page after the app keeps drag regions: the lesser loss.
  void drag_regions_for(bool allowed) {
    ComPtr<ICoreWebView2Settings> settings;
    if (FAILED(webview_->get_Settings(&settings)) || !settings) return;
    ComPtr<ICoreWebView2Settings9> settings9;
    settings9.Attach(query_feature<ICoreWebView2Settings9>(
        settings.Get(), IID_ICoreWebView2Settings9, "ICoreWebView2Settings9",
        "no page has drag regions; the app's title bar does not move the window"));
    if (settings9) settings9->put_IsNonClientRegionSupportEnabled(allowed ? TRUE : FALSE);
  }

  void watch_page() {
    HWND window = window_;
    auto host = [window] { return static_cast<WebView2Host*>(::GetPropW(window, kHostProperty)); };

    ComPtr<ICoreWebView2ProcessFailedEventHandler> failed;
    failed.Attach(make_callback<ICoreWebView2ProcessFailedEventHandler>(
        IID_ICoreWebView2ProcessFailedEventHandler, [host](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
          COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
          if (auto* self = host(); self != nullptr && SUCCEEDED(args->get_ProcessFailedKind(&kind))) {
            self->process_failed(kind);
          }
          return S_OK;
        }));
    webview_->add_ProcessFailed(failed.Get(), nullptr);

    ComPtr<ICoreWebView2NavigationStartingEventHandler> starting;
    starting.Attach(make_callback<ICoreWebView2NavigationStartingEventHandler>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [host](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
          if (auto* self = host()) {
            self->navigation_starting(args);
            // After the host's own decision: a navigation it cancels grants nothing.
            self->downloads_.navigation_starting(args, self->committed_);
          }
          return S_OK;
        }));
    webview_->add_NavigationStarting(starting.Get(), nullptr);

    // Frames may not go to the shell's scheme either.
    ComPtr<ICoreWebView2NavigationStartingEventHandler> frame_starting;
    frame_starting.Attach(make_callback<ICoreWebView2NavigationStartingEventHandler>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
          LPWSTR uri = nullptr;
          if (SUCCEEDED(args->get_Uri(&uri)) && builtin_pages::is_builtin_address(take_string(uri))) {
            args->put_Cancel(TRUE);
          }
          return S_OK;
        }));
    webview_->add_FrameNavigationStarting(frame_starting.Get(), nullptr);

    // A new document (error pages included, reloads of the same address too,
    // which change no Source) starts with ContentLoading; SourceChanged alone
    // is a same-document change of the address.
    ComPtr<ICoreWebView2ContentLoadingEventHandler> content_loading;
    content_loading.Attach(make_callback<ICoreWebView2ContentLoadingEventHandler>(
        IID_ICoreWebView2ContentLoadingEventHandler,
        [host](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs* args) {
          auto* self = host();
          if (self == nullptr) return S_OK;
          BOOL error_page = FALSE;
          UINT64 id = 0;
          if (args != nullptr) {
            args->get_IsErrorPage(&error_page);
            args->get_NavigationId(&id);
          }
          self->document_started(error_page != FALSE, id);
          return S_OK;
        }));
    webview_->add_ContentLoading(content_loading.Get(), nullptr);

    ComPtr<ICoreWebView2SourceChangedEventHandler> source_changed;
    source_changed.Attach(make_callback<ICoreWebView2SourceChangedEventHandler>(
        IID_ICoreWebView2SourceChangedEventHandler, [host](ICoreWebView2*, ICoreWebView2SourceChangedEventArgs* args) {
          BOOL new_document = TRUE;
          if (args != nullptr) args->get_IsNewDocument(&new_document);
          auto* self = host();
          if (self != nullptr && !new_document) self->document_committed(self->source());
          return S_OK;
        }));
    webview_->add_SourceChanged(source_changed.Get(), nullptr);

    ComPtr<ICoreWebView2HistoryChangedEventHandler> history_changed;
    history_changed.Attach(make_callback<ICoreWebView2HistoryChangedEventHandler>(
        IID_ICoreWebView2HistoryChangedEventHandler, [host](ICoreWebView2* webview, IUnknown*) {
          BOOL can = FALSE;
          if (auto* self = host(); self != nullptr && SUCCEEDED(webview->get_CanGoBack(&can))) {
            self->strip_.set_can_go_back(can != FALSE);
          }
          return S_OK;
        }));
    webview_->add_HistoryChanged(history_changed.Get(), nullptr);

    ComPtr<ICoreWebView2NavigationCompletedEventHandler> completed;
    completed.Attach(make_callback<ICoreWebView2NavigationCompletedEventHandler>(
        IID_ICoreWebView2NavigationCompletedEventHandler,
        [host](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
          if (auto* self = host()) {
            self->downloads_.navigation_completed(args);
            self->navigation_completed(args);
          }
          return S_OK;
        }));
    webview_->add_NavigationCompleted(completed.Get(), nullptr);
  }

  bool admits_window_commands(std::string_view address) const {
    return quorin::admits_window_commands(context_, settings_.label, address);
  }

  void navigate(const std::string& address) {
    if (webview_) webview_->Navigate(widen(address).c_str());
  }

  void navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR uri_text = nullptr;
    if (FAILED(args->get_Uri(&uri_text))) return;
    const std::string uri = take_string(uri_text);
    BOOL user = FALSE;
    args->get_IsUserInitiated(&user);
    if (!builtin_pages::is_builtin_address(uri)) {
      if (user) follow_link_outside(args, uri);
      BOOL cancelled = FALSE;
      args->get_Cancel(&cancelled);
      if (cancelled) return;
      // The host's own NavigateToString of a built-in page (about:blank, or
      // the data: address the runtime may name it by) is the one exception.
      const bool own_page = builtin_navigation_pending_ && (uri == kBuiltinPageSource || uri.starts_with("data:"));
      if (own_page) builtin_navigation_pending_ = false;
      // The window shows web pages only: any other address (ftp:, file:,
      // a scheme that some program or nobody handles) would replace the app
      // with an error page or leave it for another program. It stays where
      // it is; mail links the user follows from the app went out above.
      if (!own_page && !links::shows_in_window(uri)) {
        args->put_Cancel(TRUE);
        // A redirect there leaves the navigation with nowhere to go.
        BOOL redirected = FALSE;
        UINT64 id = 0;
        if (SUCCEEDED(args->get_IsRedirected(&redirected)) && redirected && SUCCEEDED(args->get_NavigationId(&id)) &&
            id == navigation_target_.id) {
          navigation_target_.end = LoadEnd{LoadEnd::Kind::RefusedAddress};
        }
        log_line("refused a top-level navigation to " + uri + ": the shell neither shows nor hands out that address");
        return;
      }
      drag_regions_for(admits_window_commands(uri) || own_page);
      // A navigation that gets no answer leaves Source at the document before
      // it, so its end is judged by the address it went to (redirects keep
      // the id and bring the newer address).
      navigation_target_ = {};
      if (SUCCEEDED(args->get_NavigationId(&navigation_target_.id))) navigation_target_.uri = uri;
      // A load that draws nothing within the bound has failed.
      if (own_page) {
        ::KillTimer(window_, kPaintTimer);
      } else {
        ::SetTimer(window_, kPaintTimer, static_cast<UINT>(std::chrono::milliseconds(kFirstPaintBound).count()),
                   paint_timer);
      }
      return;
    }
    args->put_Cancel(TRUE);
    // Acted on only from the built-in page's own committed document and by
    // the user's own input there: not while the page is merely asked for
    // (the document still shown is another's), not from a script.
    carry_out(recovery_.page_button(uri, user != FALSE), uri);
  }

  // A link the user clicks in the app's own top-level document that leads
  // away from the app opens in the browser, and the app stays where it is.
  // The runtime counts a navigation as the user's when a gesture is behind
  // it (and when the host itself navigates, which never happens from an
  // admitted document to a refused address). Redirects stay in the window,
  // and so does every navigation of a foreign document: a sign-in provider's
  // own pages lead on to others and back to the app.
  void follow_link_outside(ICoreWebView2NavigationStartingEventArgs* args, const std::string& uri) {
    BOOL redirected = FALSE;
    args->get_IsRedirected(&redirected);
    if (redirected || !links::opens_outside(uri) || admits_window_commands(uri) ||
        !admits_window_commands(committed_) || in_history(args)) {
      return;
    }
    args->put_Cancel(TRUE);
    if (build::kDevBuild) log_line("opening " + uri + " outside the app");
    open_outside(uri);
  }

  // Back, forward and reload count as the user's too, but go where the
  // window has been: the history stays in the window, a foreign entry under
  // the strip, as on Linux. A runtime that cannot say so counts them as links.
  bool in_history(ICoreWebView2NavigationStartingEventArgs* args) {
    ComPtr<ICoreWebView2NavigationStartingEventArgs3> args3;
    args3.Attach(query_feature<ICoreWebView2NavigationStartingEventArgs3>(
        args, IID_ICoreWebView2NavigationStartingEventArgs3, "ICoreWebView2NavigationStartingEventArgs3",
        "going back to another site's page opens it in the browser"));
    COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
    return args3 && SUCCEEDED(args3->get_NavigationKind(&kind)) && kind != COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
  }

  std::string source() const {
    LPWSTR source_text = nullptr;
    return SUCCEEDED(webview_->get_Source(&source_text)) ? take_string(source_text) : std::string();
  }

  // A new top-level document starts (before it loads, so a page that never
  // finishes loading is known at once). The runtime's error page for a
  // navigation that got no answer is that navigation's, whichever address
  // the runtime shows it under.
  void document_started(bool error_page, UINT64 navigation) {
    drag_regions_for(true);
    forget_window_controls();
    dialogs_.document_changed();
    downloads_.document_committed();
    const bool known = navigation == navigation_target_.id && !navigation_target_.uri.empty();
    document_committed(error_page && known ? navigation_target_.uri : source());
  }

  // The top-level document is now `address`: a new document, or a
  // same-document change of its address. A navigation that fails before
  // any document or is cancelled leaves it; NavigationCompleted would come
  // only once the page has loaded, or not at all.
  void document_committed(const std::string& address) {
    committed_ = address;
    if (!admits_window_commands(committed_)) set_page_colour(std::nullopt);
    // The built-in page is the document that commits while the host is
    // loading it, under its address; any later commit ends it.
    if (recovery_.loading_shell_page() && committed_ == kBuiltinPageSource) {
      builtin_navigation_pending_ = false;
      carry_out(recovery_.shell_page_committed());
    } else {
      recovery_.document_committed();
    }
    const bool builtin = recovery_.loading_shell_page() || recovery_.shown() != PageRecovery::Page::App;
    apply_strip(strip_rule_.document_committed(committed_, admits_window_commands(committed_), builtin));
  }

  void apply_strip(const TitleStripRule::Decision& strip) {
    if (strip.change == TitleStripRule::Change::Unchanged) return;
    if (strip.change == TitleStripRule::Change::Show) {
      strip_.show(strip.label);
    } else {
      strip_.hide();
    }
    resize();
  }

  void navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
    BOOL success = FALSE;
    args->get_IsSuccess(&success);
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    args->get_WebErrorStatus(&status);
    int http_status = 0;
    ComPtr<ICoreWebView2NavigationCompletedEventArgs2> args2;
    args2.Attach(query_feature<ICoreWebView2NavigationCompletedEventArgs2>(
        args, IID_ICoreWebView2NavigationCompletedEventArgs2, "ICoreWebView2NavigationCompletedEventArgs2",
        "a server error is shown as the server sent it, not as the offline page"));
    if (args2) args2->get_HttpStatusCode(&http_status);
    LPWSTR source_text = nullptr;
    webview_->get_Source(&source_text);
    const std::string source = take_string(source_text);
    if (recovery_.loading_shell_page()) {
      // A built-in page is a document of about:blank (NavigateToString);
      // the navigation it replaced ends unsuccessfully on the way.
      if (source == kBuiltinPageSource) {
        recovery_.shell_page_arrived();
        return;
      }
      if (!success) return;
      recovery_.shell_page_arrived();
    }
    // A renderer that finishes a navigation answers again.
    recovery_.page_responsive();
    UINT64 id = 0;
    const bool known = SUCCEEDED(args->get_NavigationId(&id)) && id == navigation_target_.id &&
                       !navigation_target_.uri.empty();
    if (known) ::KillTimer(window_, kPaintTimer);
    const std::string target = known ? navigation_target_.uri : source;
    const bool host_knew = known && navigation_target_.end;
    const LoadEnd end = host_knew ? *navigation_target_.end : translate_navigation_end(success, status, http_status);
    if (judge(end, target, host_knew ? std::string() : "web error " + std::to_string(static_cast<int>(status)))) return;
    if (success || http_status != 0) carry_out(recovery_.page_loaded());
  }

  LoadTarget target_of(std::string_view address) const {
    if (builtin_pages::is_builtin_address(address)) return LoadTarget::ShellPage;
    return admits_window_commands(address) ? LoadTarget::App : LoadTarget::OtherSite;
  }

  // Judges the navigation that ended so; true when the offline page stands in.
  // `detail`: the engine's own words for the failure, for the log.
  bool judge(const LoadEnd& end, const std::string& address, std::string_view detail = {}) {
    const bool has_page = !committed_.empty() && committed_ != kBuiltinPageSource;
    const LoadVerdict verdict = judge_load(target_of(address), end, has_page);
    if (verdict.shows == LoadVerdict::Shows::Engine) return false;
    log_line(load_end_log(end, address, detail));
    ::KillTimer(window_, kPaintTimer);
    carry_out(recovery_.app_unreachable(verdict));
    return true;
  }

  static void CALLBACK paint_timer(HWND window, UINT, UINT_PTR, DWORD) {
    ::KillTimer(window, kPaintTimer);
    auto* self = static_cast<WebView2Host*>(::GetPropW(window, kHostProperty));
    if (self == nullptr || !self->webview_) return;
    // Its end, when the runtime reports it, is the shell's own stop.
    if (self->judge({LoadEnd::Kind::NoFirstPaint}, self->navigation_target_.uri)) self->webview_->Stop();
  }

  // The top-level document has been drawn (its guard's report): the load
  // brought something, and the strip comes for an app page without a title bar.
  void page_shown(const std::string& address, bool title_bar) {
    if (address != committed_) return;
    ::KillTimer(window_, kPaintTimer);
    apply_strip(strip_rule_.page_shown(address, title_bar));
  }

  // The band around the page takes the admitted page's own colour, as its
  // document reports it (document_guard_webview2.js); a page outside the app
  // gets the view's default colour, never its own say.
  void set_page_colour(std::optional<COLORREF> colour) {
    if (colour == page_colour_) return;
    page_colour_ = colour;
    ::InvalidateRect(window_, nullptr, TRUE);
  }

  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) return page_unresponsive();
    // A frame's renderer that ends leaves its frames on an error page, which
    // the runtime does not restore: the page is reloaded as a whole.
    const bool page_gone = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED ||
                           kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
                           kind == COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED;
    if (!page_gone) {
      // Frames, the GPU and utilities are restarted by the runtime itself.
      log_line(std::string(failure_kind_text(kind)) + "; the runtime recovers by itself");
      return;
    }
    // The controller and its view are gone with the browser: start over.
    const bool view_gone = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    const auto now = Clock::now().time_since_epoch();
    const auto step = view_gone ? recovery_.view_lost(now) : recovery_.process_ended(now);
    log_line("window \"" + settings_.label + "\": " + failure_kind_text(kind) +
             (step.repeated_failure ? "; it ended twice in a short time, showing a page to reload it" : "; reloading"));
    if (view_gone) {
      // Never inside the runtime's own event: the view is made again from
      // the message loop, once the browser's processes are gone.
      awaiting_browser_exit_ = true;
      ::SetTimer(window_, kBrowserExitTimer,
                 static_cast<UINT>(std::chrono::milliseconds(kBrowserExitBound).count()), browser_exit_timer);
      return;
    }
    carry_out(step);
  }

  // Reported again every few seconds while the renderer does not answer.
  // Once the hang has outlasted the bound, the page is reloaded; a page that
  // hangs again soon after gets a new view with the built-in page to reload
  // it, since its renderer may not load even that.
  void page_unresponsive() {
    const auto now = Clock::now().time_since_epoch();
    probe_renderer();
    if (!recovery_.page_unresponsive(now)) return;
    const auto step = recovery_.process_ended(now);
    if (!step.repeated_failure) {
      log_line("window \"" + settings_.label + "\": the page has not responded for " +
               std::to_string(PageRecovery::kHangBound.count()) + " s; reloading");
      carry_out(step);
      return;
    }
    log_line("window \"" + settings_.label + "\": the page stopped responding again; starting a new view");
    (void)recovery_.view_lost(now);
    ::SetTimer(window_, kReplaceTimer, 0, replace_timer);
  }

  // The runtime says when a renderer stops answering, not when it answers
  // again: a script it runs says so.
  void probe_renderer() {
    if (probing_ || !webview_) return;
    HWND window = window_;
    ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> done;
    done.Attach(make_callback<ICoreWebView2ExecuteScriptCompletedHandler>(
        IID_ICoreWebView2ExecuteScriptCompletedHandler, [window](HRESULT, LPCWSTR) {
          if (auto* self = static_cast<WebView2Host*>(::GetPropW(window, kHostProperty))) {
            self->probing_ = false;
            self->recovery_.page_responsive();
          }
          return S_OK;
        }));
    probing_ = SUCCEEDED(webview_->ExecuteScript(L"0", done.Get()));
  }

  void replace_view() {
    close_view();
    environment_.Reset();
    restarting_ = true;
    start();
  }

  void show_builtin(const std::string& html) {
    if (!webview_) return;
    // The built-in pages keep their drag-only title bar.
    drag_regions_for(true);
    builtin_navigation_pending_ = true;
    webview_->NavigateToString(widen(html).c_str());
  }

  // What the recovery schedule asks for; `target` is the button address a
  // page asked for, for the log.
  void carry_out(const PageRecovery::Step& step, std::string_view target = {}) {
    using Kind = PageRecovery::Action::Kind;
    for (const auto& action : step.actions) {
      switch (action.kind) {
        case Kind::Reload:
          if (webview_) webview_->Reload();
          break;
        case Kind::LoadStart:
          if (build::kDevBuild && !action.why.empty()) {
            log_line("retrying " + recovery_.start_address() + " " + std::string(action.why));
          }
          navigate(recovery_.start_address());
          break;
        case Kind::ShowOffline:
          show_builtin(builtin_pages::render_offline_page(context_.config.product_name, action.seconds, action.reason,
                                                          action.status));
          break;
        case Kind::ShowCrashed: show_builtin(builtin_pages::render_crashed_page(context_.config.product_name)); break;
        case Kind::StartTimer:
          ::SetTimer(window_, kRetryTimer, static_cast<UINT>(action.seconds) * 1000, retry_timer);
          break;
        case Kind::CancelTimer: ::KillTimer(window_, kRetryTimer); break;
        case Kind::Minimize: (void)shell_window_.minimize(); break;
        case Kind::Close: (void)shell_window_.request_close(); break;
        case Kind::Refuse: log_line("refused a page's navigation to " + std::string(target)); break;
      }
    }
  }

  // The page's window buttons go with the document that marked them.
  void forget_window_controls() {
    controls_mark_.clear();
    controls_.clear();
  }

  // The page cannot see the pointer over its buttons while the system owns
  // it there; the document that marked them is told how it treats them.
  void show_control_look(WindowControl control, ControlLook look) {
    if (!webview_ || controls_mark_.empty()) return;
    webview_->PostWebMessageAsString(reply_message(controls_mark_, control_look_message(control, look)).c_str());
  }

  void close_view() {
    // A new view starts without a document.
    probing_ = false;
    forget_window_controls();
    committed_.clear();
    recovery_.document_committed();
    ::KillTimer(window_, kReplaceTimer);
    if (bridge_) bridge_->detach();
    bridge_.reset();
    webview_.Reset();
    if (controller_) controller_->Close();
    controller_.Reset();
  }

  HWND window_;
  const AppContext& context_;
  const WindowSettings& settings_;
  Window& shell_window_;
  const CommandHandler& handler_;
  std::function<void(const Error&)> fatal_;
  const std::string start_address_;
  PageRecovery recovery_;
  // The address of the committed top-level document.
  std::string committed_;
  TitleStrip strip_;
  TitleStripRule strip_rule_;
  WindowControlWindows controls_;
  // The reply mark of the document whose buttons `controls_` answers for.
  std::string controls_mark_;
  ScriptDialogs dialogs_;
  WebViewDownloads downloads_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
  std::unique_ptr<WebViewBridge> bridge_;
  // The host's NavigateToString has not raised its NavigationStarting yet.
  bool builtin_navigation_pending_ = false;
  // The top-level navigation under way and the address it is going to.
  struct {
    UINT64 id = 0;
    std::string uri;
    std::optional<LoadEnd> end;  // how it ended, where the host itself knew
  } navigation_target_;
  // A script runs to learn when a renderer that stopped answering answers again.
  bool probing_ = false;
  ComPtr<ICoreWebView2Environment> environment_;
  // The browser ended; the host waits for its processes to be gone.
  bool awaiting_browser_exit_ = false;
  // The view is being made again: failing to is no longer the end of start-up.
  bool restarting_ = false;
  // The band's colour: the admitted page's own, else the view's default.
  std::optional<COLORREF> page_colour_;
  COLORREF view_colour_ = RGB(255, 255, 255);
};

}  // namespace

std::unique_ptr<PageHost> attach_page_host(const PageHostOptions& options) {
  auto host = std::make_unique<WebView2Host>(options);
  host->start();
  return host;
}

}  // namespace quorin::win32
