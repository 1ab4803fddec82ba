#include "shell/win32/webview2_requests.h"

#include <shellapi.h>
#include <wrl/client.h>

#include <chrono>
#include <optional>


#include "base/log.h"
#include "base/url/url.h"
#include "base/win_text.h"
#include "shell/access.h"
#include "shell/link_policy.h"
#include "shell/origin_rules.h"
#include "shell/win32/com_callback.h"
#include "shell/win32/com_text.h"
#include "shell/win32/webview2_features.h"

namespace quorin::win32 {
namespace {

using Microsoft::WRL::ComPtr;

// How long after one address handed out the next counts as the same user action.
constexpr auto kOneUserAction = std::chrono::seconds(1);

// The address of the document that asked for the new window, as the runtime
// reports it; empty when it does not say.
std::string requesting_document(ICoreWebView2NewWindowRequestedEventArgs* args) {
  ComPtr<ICoreWebView2NewWindowRequestedEventArgs3> args3;
  args3.Attach(query_feature<ICoreWebView2NewWindowRequestedEventArgs3>(
      args, IID_ICoreWebView2NewWindowRequestedEventArgs3, "ICoreWebView2NewWindowRequestedEventArgs3",
      "the document asking for a new window is unknown, and no new window's address is opened"));
  if (!args3) return {};
  ComPtr<ICoreWebView2FrameInfo> frame;
  if (FAILED(args3->get_OriginalSourceFrameInfo(&frame)) || !frame) return {};
  LPWSTR source = nullptr;
  if (FAILED(frame->get_Source(&source))) return {};
  return take_string(source);
}

void new_window_requested(const AppContext& context, const std::string& label,
                          ICoreWebView2NewWindowRequestedEventArgs* args) {
  // Never a second window, whatever happens below.
  args->put_Handled(TRUE);
  LPWSTR uri_text = nullptr;
  if (FAILED(args->get_Uri(&uri_text))) return;
  const std::string uri = take_string(uri_text);
  BOOL user = FALSE;
  args->get_IsUserInitiated(&user);
  const bool admitted = admits_window_commands(context, label, requesting_document(args));
  const auto verdict = links::decide_new_window(user != FALSE, admitted, uri);
  if (verdict != links::NewWindowVerdict::Open) {
    log_line("no new window for " + uri + ": " + std::string(links::refusal_reason(verdict)));
    return;
  }
  open_outside(uri);
}

// The request names the asking content by its origin, which is admitted only
// where the table admits its whole site, as on Linux. The answer holds for
// this request only: one the runtime kept in the profile would outlive the
// table it was judged by.
void permission_requested(const AppContext& context, const std::string& label,
                          ICoreWebView2PermissionRequestedEventArgs* args) {
  COREWEBVIEW2_PERMISSION_KIND kind{};
  if (FAILED(args->get_PermissionKind(&kind)) || kind != COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS) return;
  ComPtr<ICoreWebView2PermissionRequestedEventArgs3> args3;
  args3.Attach(query_feature<ICoreWebView2PermissionRequestedEventArgs3>(
      args, IID_ICoreWebView2PermissionRequestedEventArgs3, "ICoreWebView2PermissionRequestedEventArgs3",
      "notification permission is left to the runtime's own prompt"));
  if (!args3 || FAILED(args3->put_SavesInProfile(FALSE))) return;
  LPWSTR uri = nullptr;
  if (FAILED(args->get_Uri(&uri))) return;
  const bool admitted = admits_origin(context.access_table, kWindowCommandKey, label, take_string(uri));
  args->put_State(admitted ? COREWEBVIEW2_PERMISSION_STATE_ALLOW : COREWEBVIEW2_PERMISSION_STATE_DENY);
}

// A scheme Windows has a program for: the runtime's own prompt and the
// program never come. Only a user's request from an admitted document for an
// address the link rules hand out (mail, in practice: web addresses stay in
// the runtime) goes to the system's handler; every other is logged.
void external_scheme_requested(const AppContext& context, const std::string& label,
                               ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
  args->put_Cancel(TRUE);
  LPWSTR uri_text = nullptr;
  LPWSTR origin_text = nullptr;
  const bool known = SUCCEEDED(args->get_Uri(&uri_text));
  const std::string uri = take_string(uri_text);
  const std::string origin = SUCCEEDED(args->get_InitiatingOrigin(&origin_text)) ? take_string(origin_text) : "";
  BOOL user = FALSE;
  args->get_IsUserInitiated(&user);
  const bool admitted = admits_origin(context.access_table, kWindowCommandKey, label, origin);
  const auto verdict = links::decide_new_window(user != FALSE, admitted, uri);
  if (!known || verdict != links::NewWindowVerdict::Open) {
    log_line("refused to hand " + uri + " to another program: " +
             std::string(known ? links::refusal_reason(verdict) : "the address is unknown"));
    return;
  }
  open_outside(uri);
}

}  // namespace

void open_outside(std::string_view uri) {
  if (!links::opens_outside(uri)) return;
  // The serialised address, so the system gets what the rules judged.
  auto target = url::parse(uri);
  if (!target) return;
  // One user action hands out one address, as a browser's pop-up blocker
  // allows one window per activation. The runtime names no activation, so
  // what follows the first address within a second is refused, whatever
  // its route (new windows, links out, other programs' schemes).
  static std::optional<std::chrono::steady_clock::time_point> last_opened;
  const auto now = std::chrono::steady_clock::now();
  if (last_opened && now - *last_opened < kOneUserAction) {
    log_line("refused to open " + target->href() + ": one address per user action");
    return;
  }
  last_opened = now;
  const std::wstring address = widen(target->href());
  const auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // Values up to 32 are failures: https://learn.microsoft.com/en-us/windows/win32/api/shellapi/nf-shellapi-shellexecutew
  if (result <= 32) log_line("the system could not open " + target->href() + " (" + std::to_string(result) + ")");
}

void watch_page_requests(ICoreWebView2* webview, const AppContext& context, const std::string& window_label) {
  const AppContext* shared = &context;
  ComPtr<ICoreWebView2NewWindowRequestedEventHandler> new_window;
  new_window.Attach(make_callback<ICoreWebView2NewWindowRequestedEventHandler>(
      IID_ICoreWebView2NewWindowRequestedEventHandler,
      [shared, window_label](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        new_window_requested(*shared, window_label, args);
        return S_OK;
      }));
  webview->add_NewWindowRequested(new_window.Get(), nullptr);

  ComPtr<ICoreWebView2PermissionRequestedEventHandler> permission;
  permission.Attach(make_callback<ICoreWebView2PermissionRequestedEventHandler>(
      IID_ICoreWebView2PermissionRequestedEventHandler,
      [shared, window_label](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
        permission_requested(*shared, window_label, args);
        return S_OK;
      }));
  webview->add_PermissionRequested(permission.Get(), nullptr);

  ComPtr<ICoreWebView2_18> webview18;
  webview18.Attach(query_feature<ICoreWebView2_18>(
      webview, IID_ICoreWebView2_18, "ICoreWebView2_18",
      "a page's link to another program's scheme meets the runtime's own prompt"));
  if (webview18) {
    ComPtr<ICoreWebView2LaunchingExternalUriSchemeEventHandler> external;
    external.Attach(make_callback<ICoreWebView2LaunchingExternalUriSchemeEventHandler>(
        IID_ICoreWebView2LaunchingExternalUriSchemeEventHandler,
        [shared, window_label](ICoreWebView2*, ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
          external_scheme_requested(*shared, window_label, args);
          return S_OK;
        }));
    webview18->add_LaunchingExternalUriScheme(external.Get(), nullptr);
  }
}

}  // namespace quorin::win32
