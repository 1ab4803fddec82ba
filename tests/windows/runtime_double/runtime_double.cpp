// A test double of the WebView2 runtime's EmbeddedBrowserWebView.dll, found
// and called by Microsoft's real loader (WebView2Loader.dll) in a Wine prefix
// where it is registered as the installed runtime. It draws nothing and runs
// no script. It gives the host the environment, controller, web view,
// settings and frame objects it uses, writes what the host asks of them to a
// log (one JSON object per line, the file named by QUORIN_RUNTIME_DOUBLE_LOG),
// and takes the runtime's side of events from a test: web messages from a
// given document address and frame, frames coming and going, process
// failures, failed navigations, navigations started by a page. Like the
// runtime in windowed hosting, each controller covers its bounds in the
// parent with a visible child window of its own.
//
// A test sends its orders as WM_COPYDATA (mark 0x51524454) to the hidden
// window of class "quorin-runtime-double", one JSON object each:
//   {"do":"message","source":ADDRESS,"text":TEXT}             top-level document
//       with "args-string-length":N, TEXT is followed by a JSON string of N letters,
//       with "args-letters":N by N letters
//   {"do":"frame-created","frame":NAME}
//   {"do":"frame-message","frame":NAME,"source":ADDRESS,"text":TEXT}
//   {"do":"frame-destroyed","frame":NAME}
//   {"do":"process-failed","kind":N}                          COREWEBVIEW2_PROCESS_FAILED_KIND
//       kind 0 (the browser) with "exits-after-ms":N (-1: never) raises BrowserProcessExited
//       then, and "controllers-refused-after":N refuses the next N controllers
//   {"do":"navigation-failed","status":N}                     the current navigation fails
//   {"do":"page-navigates","uri":ADDRESS,"user":BOOL,"redirect":BOOL}
//                                                             a page starts a navigation
//       with "outcome":{"success":BOOL,"status":N,"http":N}, it ends so (an answer
//       with a status commits its document first); with "external":true the
//       scheme is one Windows has a program for; "origin" is the initiating origin;
//       "frame":true makes it a frame's navigation; "history":true a back or forward one;
//       with "outcome":{"stalls":true} its
//       document commits and never finishes; with "outcome":{"download":true}
//       the answer is a file to save ("download-order": "end-first", "download-first"
//       or "end-waits", the navigation ending only once the download is answered); "redirects-to":ADDRESS sends the navigation on
//   {"do":"error-pages","address":"failed"|"unchanged"}       the address an error page commits
//                                                             under
//   {"do":"settings-read-at","when":"commit"|"start"}         when a navigation takes the
//                                                             non-client region setting
//   {"do":"download","uri":ADDRESS}                           a download with no navigation
//                                                             before it (a download attribute link)
//   {"do":"click-builtin","target":ADDRESS}                   the user clicks the built-in
//       page's control that leads to ADDRESS
//   {"do":"process-failed","kind":2,"repeat-ms":N,"answers-after-reload":BOOL,"answers-after-ms":N}
//                                                             a renderer that stops answering
//   {"do":"new-window","uri":ADDRESS,"source":ADDRESS,"user":BOOL,"repeat":N}
//                                                             window.open or a target=_blank link
//   {"do":"permission","uri":ADDRESS,"kind":N}                COREWEBVIEW2_PERMISSION_KIND
//   {"do":"child-windows"}                                    records the host window's child windows
//   {"do":"script-dialog","uri":ADDRESS,"kind":N,"message":TEXT,"default":TEXT}
//                                                             a document asks for a dialog
//                                                             (COREWEBVIEW2_SCRIPT_DIALOG_KIND)
//   {"do":"dialogs"}                                          records the process's open dialog boxes
//   {"do":"key","kind":N,"key":VK,"repeat":BOOL}              an accelerator key (COREWEBVIEW2_KEY_EVENT_KIND)
//   {"do":"menus","close":BOOL}                               records the process's open popup menus
//   {"do":"drag-region-right-click","x":X,"y":Y}              the user right-clicks the page's
//                                                             app-region: drag at a screen point
//   {"do":"drag-region-double-click"}                         the user double-clicks the page's
//                                                             app-region: drag
//   {"do":"hit-test","x":X,"y":Y}                             records the window at a screen point
//                                                             and the hit test's answers there
// Any order may carry "then":ORDER, run straight after it in the same turn.
//
// QUORIN_RUNTIME_DOUBLE_LACKS names interfaces (comma-separated, e.g.
// "ICoreWebView2Settings9,ICoreWebView2_18") that the double does not answer,
// as a runtime older than them does not.
//
// The objects are written against the C form of the SDK's interfaces, whose
// tables are filled with a stub for every method the host does not use: on
// x86-64 the caller cleans the stack, so one stub serves every signature.
#define CINTERFACE
#define COBJMACROS
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "WebView2.h"

namespace {

constexpr wchar_t kControlClass[] = L"quorin-runtime-double";
constexpr ULONG_PTR kControlMark = 0x51524454;
constexpr UINT kTaskMessage = WM_APP + 7;

// ---------------------------------------------------------------- the log

std::string narrow(const wchar_t* text) {
  if (text == nullptr) return {};
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length > 0 ? length - 1 : 0), '\0');
  if (length > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
  return out;
}

std::wstring widen(const std::string& text) {
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

void record(const nlohmann::json& line) {
  wchar_t path[MAX_PATH];
  if (::GetEnvironmentVariableW(L"QUORIN_RUNTIME_DOUBLE_LOG", path, MAX_PATH) == 0) return;
  HANDLE file = ::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  DWORD written = 0;
  ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(file);
}

LPWSTR co_string(const std::wstring& text) {
  auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return copy;
}

// ---------------------------------------------------------------- tasks on the host's thread

HWND control_window();

// The runtime answers through the host's message loop, never from inside
// the call that asked.
void later(std::function<void()> task) {
  ::PostMessageW(control_window(), kTaskMessage, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(task))));
}

// ---------------------------------------------------------------- objects

HRESULT STDMETHODCALLTYPE not_implemented() { return E_NOTIMPL; }

template <class Vtbl>
void fill_with_stubs(Vtbl& table) {
  auto** slots = reinterpret_cast<void**>(&table);
  for (std::size_t i = 0; i < sizeof(Vtbl) / sizeof(void*); ++i) slots[i] = reinterpret_cast<void*>(&not_implemented);
}

#define SLOT(table, name, function) (table).name = reinterpret_cast<decltype((table).name)>(function)

// A runtime answers QueryInterface only for the interfaces it was built
// with; an older one answers E_NOINTERFACE for later ones (feature detection
// is how the reference tells hosts to find them).
bool lacks(REFIID iid) {
  static const std::vector<const IID*> missing = [] {
    static const std::pair<const char*, const IID*> known[] = {
        {"ICoreWebView2_4", &IID_ICoreWebView2_4},
        {"ICoreWebView2_18", &IID_ICoreWebView2_18},
        {"ICoreWebView2Settings9", &IID_ICoreWebView2Settings9},
        {"ICoreWebView2Frame2", &IID_ICoreWebView2Frame2},
        {"ICoreWebView2Frame7", &IID_ICoreWebView2Frame7},
        {"ICoreWebView2PermissionRequestedEventArgs3", &IID_ICoreWebView2PermissionRequestedEventArgs3},
        {"ICoreWebView2NavigationCompletedEventArgs2", &IID_ICoreWebView2NavigationCompletedEventArgs2},
        {"ICoreWebView2NewWindowRequestedEventArgs3", &IID_ICoreWebView2NewWindowRequestedEventArgs3},
        {"ICoreWebView2Controller2", &IID_ICoreWebView2Controller2},
    };
    std::vector<const IID*> out;
    char names[1024] = "";
    if (::GetEnvironmentVariableA("QUORIN_RUNTIME_DOUBLE_LACKS", names, sizeof names) == 0) return out;
    const std::string list = std::string(",") + names + ",";
    for (const auto& [name, iid] : known) {
      if (list.find(std::string(",") + name + ",") != std::string::npos) out.push_back(iid);
    }
    return out;
  }();
  for (const IID* id : missing) {
    if (IsEqualIID(iid, *id)) return true;
  }
  return false;
}

// Each object starts with its table; T::answers lists its interfaces.
template <class T>
HRESULT STDMETHODCALLTYPE query_interface(T* self, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || (T::answers(iid) && !lacks(iid))) {
    ++self->references;
    *out = self;
    return S_OK;
  }
  wchar_t text[64] = L"";
  ::StringFromGUID2(iid, text, 64);
  record({{"event", "no-interface"}, {"object", T::kName}, {"iid", narrow(text)}});
  *out = nullptr;
  return E_NOINTERFACE;
}
template <class T>
ULONG STDMETHODCALLTYPE add_ref(T* self) { return ++self->references; }
template <class T>
ULONG STDMETHODCALLTYPE release(T* self) {
  const ULONG left = --self->references;
  if (left == 0) delete self;
  return left;
}
template <class T, class Vtbl>
void unknown_slots(Vtbl& table) {
  fill_with_stubs(table);
  SLOT(table, QueryInterface, &query_interface<T>);
  SLOT(table, AddRef, &add_ref<T>);
  SLOT(table, Release, &release<T>);
}

// A handler of the host's, kept while registered.
template <class Handler>
struct Registered {
  std::map<INT64, Handler*> handlers;
  INT64 next = 1;
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (handler == nullptr) return E_INVALIDARG;
    handler->lpVtbl->AddRef(handler);
    handlers[next] = handler;
    if (token != nullptr) token->value = next;
    ++next;
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    auto it = handlers.find(token.value);
    if (it != handlers.end()) {
      it->second->lpVtbl->Release(it->second);
      handlers.erase(it);
    }
    return S_OK;
  }
  template <class... Args>
  void raise(Args... args) {
    auto copy = handlers;
    for (auto& [token, handler] : copy) handler->lpVtbl->Invoke(handler, args...);
  }
};

bool any_of(REFIID iid, std::initializer_list<const IID*> ids) {
  for (const IID* id : ids) {
    if (IsEqualIID(iid, *id)) return true;
  }
  return false;
}

// ---- event arguments

struct MessageArgs {
  static constexpr const char* kName = "MessageArgs";
  const ICoreWebView2WebMessageReceivedEventArgsVtbl* lpVtbl;
  ULONG references = 1;
  std::wstring source, text;
  static bool answers(REFIID iid) { return any_of(iid, {&IID_ICoreWebView2WebMessageReceivedEventArgs}); }
  static HRESULT STDMETHODCALLTYPE get_source(MessageArgs* self, LPWSTR* out) {
    *out = co_string(self->source);
    return S_OK;
  }
  // The posted string as a C string, which ends at its first U+0000
  // (ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString).
  static HRESULT STDMETHODCALLTYPE as_string(MessageArgs* self, LPWSTR* out) {
    *out = co_string(self->text);
    return S_OK;
  }
  // The posted string as JSON, every unit kept, U+0000 escaped (get_WebMessageAsJson),
  // written straight into the one copy the caller gets.
  static HRESULT STDMETHODCALLTYPE as_json(MessageArgs* self, LPWSTR* out) {
    std::size_t length = 2;
    for (const wchar_t unit : self->text) length += unit == L'"' || unit == L'\\' ? 2 : unit < 0x20 ? 6 : 1;
    auto* json = static_cast<LPWSTR>(::CoTaskMemAlloc((length + 1) * sizeof(wchar_t)));
    if (json == nullptr) return E_OUTOFMEMORY;
    std::size_t at = 0;
    json[at++] = L'"';
    for (const wchar_t unit : self->text) {
      if (unit == L'"' || unit == L'\\') {
        json[at++] = L'\\';
        json[at++] = unit;
      } else if (unit < 0x20) {
        std::swprintf(json + at, 7, L"\\u%04x", static_cast<unsigned>(unit));
        at += 6;
      } else {
        json[at++] = unit;
      }
    }
    json[at++] = L'"';
    json[at] = L'\0';
    *out = json;
    return S_OK;
  }
  static const ICoreWebView2WebMessageReceivedEventArgsVtbl* table() {
    static ICoreWebView2WebMessageReceivedEventArgsVtbl t = [] {
      ICoreWebView2WebMessageReceivedEventArgsVtbl v;
      unknown_slots<MessageArgs>(v);
      SLOT(v, get_Source, &get_source);
      SLOT(v, TryGetWebMessageAsString, &as_string);
      SLOT(v, get_WebMessageAsJson, &as_json);
      return v;
    }();
    return &t;
  }
};

struct FailedArgs {
  static constexpr const char* kName = "FailedArgs";
  const ICoreWebView2ProcessFailedEventArgsVtbl* lpVtbl;
  ULONG references = 1;
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  static bool answers(REFIID iid) { return any_of(iid, {&IID_ICoreWebView2ProcessFailedEventArgs}); }
  static HRESULT STDMETHODCALLTYPE get_kind(FailedArgs* self, COREWEBVIEW2_PROCESS_FAILED_KIND* out) {
    *out = self->kind;
    return S_OK;
  }
  static const ICoreWebView2ProcessFailedEventArgsVtbl* table() {
    static ICoreWebView2ProcessFailedEventArgsVtbl t = [] {
      ICoreWebView2ProcessFailedEventArgsVtbl v;
      unknown_slots<FailedArgs>(v);
      SLOT(v, get_ProcessFailedKind, &get_kind);
      return v;
    }();
    return &t;
  }
};

struct StartingArgs {
  static constexpr const char* kName = "StartingArgs";
  const ICoreWebView2NavigationStartingEventArgs3Vtbl* lpVtbl;
  ULONG references = 1;
  std::wstring uri;
  BOOL user = FALSE;
  BOOL redirected = FALSE;
  BOOL cancel = FALSE;
  UINT64 id = 0;
  COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
  static bool answers(REFIID iid) {
    return any_of(iid, {&IID_ICoreWebView2NavigationStartingEventArgs, &IID_ICoreWebView2NavigationStartingEventArgs2,
                        &IID_ICoreWebView2NavigationStartingEventArgs3});
  }
  static HRESULT STDMETHODCALLTYPE get_kind(StartingArgs* self, COREWEBVIEW2_NAVIGATION_KIND* out) {
    *out = self->kind;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_uri(StartingArgs* self, LPWSTR* out) {
    *out = co_string(self->uri);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_user(StartingArgs* self, BOOL* out) {
    *out = self->user;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_redirected(StartingArgs* self, BOOL* out) {
    *out = self->redirected;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_cancel(StartingArgs* self, BOOL* out) {
    *out = self->cancel;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_cancel(StartingArgs* self, BOOL value) {
    self->cancel = value;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_id(StartingArgs* self, UINT64* out) {
    *out = self->id;
    return S_OK;
  }
  static const ICoreWebView2NavigationStartingEventArgs3Vtbl* table() {
    static ICoreWebView2NavigationStartingEventArgs3Vtbl t = [] {
      ICoreWebView2NavigationStartingEventArgs3Vtbl v;
      unknown_slots<StartingArgs>(v);
      SLOT(v, get_NavigationKind, &get_kind);
      SLOT(v, get_Uri, &get_uri);
      SLOT(v, get_IsUserInitiated, &get_user);
      SLOT(v, get_IsRedirected, &get_redirected);
      SLOT(v, get_Cancel, &get_cancel);
      SLOT(v, put_Cancel, &put_cancel);
      SLOT(v, get_NavigationId, &get_id);
      return v;
    }();
    return &t;
  }
};

struct SourceChangedArgs {
  static constexpr const char* kName = "SourceChangedArgs";
  const ICoreWebView2SourceChangedEventArgsVtbl* lpVtbl;
  ULONG references = 1;
  static bool answers(REFIID iid) { return any_of(iid, {&IID_ICoreWebView2SourceChangedEventArgs}); }
  static HRESULT STDMETHODCALLTYPE get_new_document(SourceChangedArgs*, BOOL* out) {
    *out = TRUE;
    return S_OK;
  }
  static const ICoreWebView2SourceChangedEventArgsVtbl* table() {
    static ICoreWebView2SourceChangedEventArgsVtbl t = [] {
      ICoreWebView2SourceChangedEventArgsVtbl v;
      unknown_slots<SourceChangedArgs>(v);
      SLOT(v, get_IsNewDocument, &get_new_document);
      return v;
    }();
    return &t;
  }
};

// Raised for every new document, error pages included, after SourceChanged
// and before NavigationCompleted; not for a same-document navigation
// (ICoreWebView2::add_ContentLoading, ICoreWebView2ContentLoadingEventArgs).
struct ContentLoadingArgs {
  static constexpr const char* kName = "ContentLoadingArgs";
  const ICoreWebView2ContentLoadingEventArgsVtbl* lpVtbl;
  ULONG references = 1;
  BOOL error_page = FALSE;
  UINT64 id = 0;
  static bool answers(REFIID iid) { return any_of(iid, {&IID_ICoreWebView2ContentLoadingEventArgs}); }
  static HRESULT STDMETHODCALLTYPE get_error_page(ContentLoadingArgs* self, BOOL* out) {
    *out = self->error_page;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_id(ContentLoadingArgs* self, UINT64* out) {
    *out = self->id;
    return S_OK;
  }
  static const ICoreWebView2ContentLoadingEventArgsVtbl* table() {
    static ICoreWebView2ContentLoadingEventArgsVtbl t = [] {
      ICoreWebView2ContentLoadingEventArgsVtbl v;
      unknown_slots<ContentLoadingArgs>(v);
      SLOT(v, get_IsErrorPage, &get_error_page);
      SLOT(v, get_NavigationId, &get_id);
      return v;
    }();
    return &t;
  }
};

struct CompletedArgs {
  static constexpr const char* kName = "CompletedArgs";
  const ICoreWebView2NavigationCompletedEventArgs2Vtbl* lpVtbl;
  ULONG references = 1;
  BOOL success = TRUE;
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  int http_status = 200;
  UINT64 id = 0;
  static bool answers(REFIID iid) {
    return any_of(iid, {&IID_ICoreWebView2NavigationCompletedEventArgs, &IID_ICoreWebView2NavigationCompletedEventArgs2});
  }
  static HRESULT STDMETHODCALLTYPE get_success(CompletedArgs* self, BOOL* out) {
    *out = self->success;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_status(CompletedArgs* self, COREWEBVIEW2_WEB_ERROR_STATUS* out) {
    *out = self->status;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_id(CompletedArgs* self, UINT64* out) {
    *out = self->id;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_http(CompletedArgs* self, int* out) {
    *out = self->http_status;
    return S_OK;
  }
  static const ICoreWebView2NavigationCompletedEventArgs2Vtbl* table() {
    static ICoreWebView2NavigationCompletedEventArgs2Vtbl t = [] {
      ICoreWebView2NavigationCompletedEventArgs2Vtbl v;
      unknown_slots<CompletedArgs>(v);
      SLOT(v, get_IsSuccess, &get_success);
      SLOT(v, get_WebErrorStatus, &get_status);
      SLOT(v, get_NavigationId, &get_id);
      SLOT(v, get_HttpStatusCode, &get_http);
      return v;
    }();
    return &t;
  }
};

struct FrameInfo {
  static constexpr const char* kName = "FrameInfo";
  const ICoreWebView2FrameInfoVtbl* lpVtbl;
  ULONG references = 1;
  std::wstring source;
  static bool answers(REFIID iid) { return any_of(iid, {&IID_ICoreWebView2FrameInfo}); }
  static HRESULT STDMETHODCALLTYPE get_source(FrameInfo* self, LPWSTR* out) {
    *out = co_string(self->source);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_name(FrameInfo*, LPWSTR* out) {
    *out = co_string(L"");
    return S_OK;
  }
  static const ICoreWebView2FrameInfoVtbl* table() {
    static ICoreWebView2FrameInfoVtbl t = [] {
      ICoreWebView2FrameInfoVtbl v;
      unknown_slots<FrameInfo>(v);
      SLOT(v, get_Source, &get_source);
      SLOT(v, get_Name, &get_name);
      return v;
    }();
    return &t;
  }
};

struct NewWindowArgs {
  static constexpr const char* kName = "NewWindowArgs";
  const ICoreWebView2NewWindowRequestedEventArgs3Vtbl* lpVtbl;
  ULONG references = 1;
  std::wstring uri, source;
  BOOL user = FALSE, handled = FALSE;
  bool new_window_set = false;
  static bool answers(REFIID iid) {
    return any_of(iid, {&IID_ICoreWebView2NewWindowRequestedEventArgs, &IID_ICoreWebView2NewWindowRequestedEventArgs2,
                        &IID_ICoreWebView2NewWindowRequestedEventArgs3});
  }
  static HRESULT STDMETHODCALLTYPE get_uri(NewWindowArgs* self, LPWSTR* out) {
    *out = co_string(self->uri);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_user(NewWindowArgs* self, BOOL* out) {
    *out = self->user;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_handled(NewWindowArgs* self, BOOL value) {
    self->handled = value;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_handled(NewWindowArgs* self, BOOL* out) {
    *out = self->handled;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_new_window(NewWindowArgs* self, ICoreWebView2*) {
    self->new_window_set = true;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_frame_info(NewWindowArgs* self, ICoreWebView2FrameInfo** out) {
    auto* info = new FrameInfo;
    info->lpVtbl = FrameInfo::table();
    info->source = self->source;
    *out = reinterpret_cast<ICoreWebView2FrameInfo*>(info);
    return S_OK;
  }
  static const ICoreWebView2NewWindowRequestedEventArgs3Vtbl* table() {
    static ICoreWebView2NewWindowRequestedEventArgs3Vtbl t = [] {
      ICoreWebView2NewWindowRequestedEventArgs3Vtbl v;
      unknown_slots<NewWindowArgs>(v);
      SLOT(v, get_Uri, &get_uri);
      SLOT(v, get_IsUserInitiated, &get_user);
      SLOT(v, put_Handled, &put_handled);
      SLOT(v, get_Handled, &get_handled);
      SLOT(v, put_NewWindow, &put_new_window);
      SLOT(v, get_OriginalSourceFrameInfo, &get_frame_info);
      return v;
    }();
    return &t;
  }
};

// The origin of a document address (scheme, host and port), as the
// runtime reports the content that asks for a permission.
std::wstring origin_of(const std::wstring& address) {
  const std::size_t scheme_end = address.find(L"://");
  if (scheme_end == std::wstring::npos) return address;
  const std::size_t path = address.find_first_of(L"/?#", scheme_end + 3);
  return path == std::wstring::npos ? address : address.substr(0, path);
}

struct PermissionArgs {
  static constexpr const char* kName = "PermissionArgs";
  const ICoreWebView2PermissionRequestedEventArgs3Vtbl* lpVtbl;
  ULONG references = 1;
  std::wstring uri;
  COREWEBVIEW2_PERMISSION_KIND kind{};
  COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  // Saved in the profile unless the host says otherwise; a saved decision
  // persists across sessions and answers later requests of that origin and
  // kind (ICoreWebView2PermissionRequestedEventArgs3::put_SavesInProfile).
  BOOL saves_in_profile = TRUE;
  BOOL handled = FALSE;
  static bool answers(REFIID iid) {
    return any_of(iid, {&IID_ICoreWebView2PermissionRequestedEventArgs, &IID_ICoreWebView2PermissionRequestedEventArgs2,
                        &IID_ICoreWebView2PermissionRequestedEventArgs3});
  }
  static HRESULT STDMETHODCALLTYPE get_uri(PermissionArgs* self, LPWSTR* out) {
    *out = co_string(self->uri);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_kind(PermissionArgs* self, COREWEBVIEW2_PERMISSION_KIND* out) {
    *out = self->kind;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_true(PermissionArgs*, BOOL* out) {
    *out = TRUE;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_state(PermissionArgs* self, COREWEBVIEW2_PERMISSION_STATE* out) {
    *out = self->state;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_state(PermissionArgs* self, COREWEBVIEW2_PERMISSION_STATE state) {
    self->state = state;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_saves(PermissionArgs* self, BOOL* out) {
    *out = self->saves_in_profile;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_saves(PermissionArgs* self, BOOL value) {
    self->saves_in_profile = value;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_handled(PermissionArgs* self, BOOL* out) {
    *out = self->handled;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_handled(PermissionArgs* self, BOOL value) {
    self->handled = value;
    return S_OK;
  }
  static const ICoreWebView2PermissionRequestedEventArgs3Vtbl* table() {
    static ICoreWebView2PermissionRequestedEventArgs3Vtbl t = [] {
      ICoreWebView2PermissionRequestedEventArgs3Vtbl v;
      unknown_slots<PermissionArgs>(v);
      SLOT(v, get_Uri, &get_uri);
      SLOT(v, get_PermissionKind, &get_kind);
      SLOT(v, get_IsUserInitiated, &get_true);
      SLOT(v, get_State, &get_state);
      SLOT(v, put_State, &put_state);
      SLOT(v, get_Handled, &get_handled);
      SLOT(v, put_Handled, &put_handled);
      SLOT(v, get_SavesInProfile, &get_saves);
      SLOT(v, put_SavesInProfile, &put_saves);
      return v;
    }();
    return &t;
  }
};

// A key the runtime counts as an accelerator (Ctrl or Alt held, or a key
// that maps to no character) is offered to the host before anything else
// sees it (ICoreWebView2Controller::add_AcceleratorKeyPressed).
struct KeyArgs {
  static constexpr const char* kName = "KeyArgs";
  const ICoreWebView2AcceleratorKeyPressedEventArgs2Vtbl* lpVtbl;
  ULONG references = 1;
  COREWEBVIEW2_KEY_EVENT_KIND kind{};
  UINT key = 0;
  bool repeat = false;
  BOOL handled = FALSE;
  // Whether the runtime acts on a browser key, by default as the settings say
  // (ICoreWebView2AcceleratorKeyPressedEventArgs2::IsBrowserAcceleratorKeyEnabled).
  BOOL browser_key = TRUE;
  static bool answers(REFIID iid) {
    return any_of(iid, {&IID_ICoreWebView2AcceleratorKeyPressedEventArgs,
                        &IID_ICoreWebView2AcceleratorKeyPressedEventArgs2});
  }
  static HRESULT STDMETHODCALLTYPE get_browser_key(KeyArgs* self, BOOL* out) {
    *out = self->browser_key;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_browser_key(KeyArgs* self, BOOL value) {
    self->browser_key = value;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_kind(KeyArgs* self, COREWEBVIEW2_KEY_EVENT_KIND* out) {
    *out = self->kind;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_key(KeyArgs* self, UINT* out) {
    *out = self->key;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_lparam(KeyArgs* self, INT* out) {
    *out = self->repeat ? (1 << 30) : 0;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_status(KeyArgs* self, COREWEBVIEW2_PHYSICAL_KEY_STATUS* out) {
    *out = {};
    out->RepeatCount = 1;
    out->IsMenuKeyDown = self->kind == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN;
    out->WasKeyDown = self->repeat;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_handled(KeyArgs* self, BOOL* out) {
    *out = self->handled;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_handled(KeyArgs* self, BOOL value) {
    self->handled = value;
    return S_OK;
  }
  static const ICoreWebView2AcceleratorKeyPressedEventArgs2Vtbl* table() {
    static ICoreWebView2AcceleratorKeyPressedEventArgs2Vtbl t = [] {
      ICoreWebView2AcceleratorKeyPressedEventArgs2Vtbl v;
      unknown_slots<KeyArgs>(v);
      SLOT(v, get_IsBrowserAcceleratorKeyEnabled, &get_browser_key);
      SLOT(v, put_IsBrowserAcceleratorKeyEnabled, &put_browser_key);
      SLOT(v, get_KeyEventKind, &get_kind);
      SLOT(v, get_VirtualKey, &get_key);
      SLOT(v, get_KeyEventLParam, &get_lparam);
      SLOT(v, get_PhysicalKeyStatus, &get_status);
      SLOT(v, get_Handled, &get_handled);
      SLOT(v, put_Handled, &put_handled);
      return v;
    }();
    return &t;
  }
};

struct ExternalUriArgs {
  static constexpr const char* kName = "ExternalUriArgs";
  const ICoreWebView2LaunchingExternalUriSchemeEventArgsVtbl* lpVtbl;
  ULONG references = 1;
  std::wstring uri, origin;
  BOOL user = FALSE, cancel = FALSE;
  static bool answers(REFIID iid) { return any_of(iid, {&IID_ICoreWebView2LaunchingExternalUriSchemeEventArgs}); }
  static HRESULT STDMETHODCALLTYPE get_uri(ExternalUriArgs* self, LPWSTR* out) {
    *out = co_string(self->uri);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_origin(ExternalUriArgs* self, LPWSTR* out) {
    *out = co_string(self->origin);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_user(ExternalUriArgs* self, BOOL* out) {
    *out = self->user;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_cancel(ExternalUriArgs* self, BOOL* out) {
    *out = self->cancel;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_cancel(ExternalUriArgs* self, BOOL value) {
    self->cancel = value;
    return S_OK;
  }
  static const ICoreWebView2LaunchingExternalUriSchemeEventArgsVtbl* table() {
    static ICoreWebView2LaunchingExternalUriSchemeEventArgsVtbl t = [] {
      ICoreWebView2LaunchingExternalUriSchemeEventArgsVtbl v;
      unknown_slots<ExternalUriArgs>(v);
      SLOT(v, get_Uri, &get_uri);
      SLOT(v, get_InitiatingOrigin, &get_origin);
      SLOT(v, get_IsUserInitiated, &get_user);
      SLOT(v, get_Cancel, &get_cancel);
      SLOT(v, put_Cancel, &put_cancel);
      return v;
    }();
    return &t;
  }
};

// ---- frames

struct Frame {
  static constexpr const char* kName = "Frame";
  const ICoreWebView2Frame7Vtbl* lpVtbl;
  ULONG references = 1;
  std::string name;
  bool destroyed = false;
  Registered<ICoreWebView2FrameWebMessageReceivedEventHandler> messages;
  Registered<ICoreWebView2FrameDestroyedEventHandler> destroyed_handlers;
  Registered<ICoreWebView2FrameChildFrameCreatedEventHandler> children;
  static bool answers(REFIID iid) {
    return any_of(iid, {&IID_ICoreWebView2Frame, &IID_ICoreWebView2Frame2, &IID_ICoreWebView2Frame3,
                        &IID_ICoreWebView2Frame4, &IID_ICoreWebView2Frame5, &IID_ICoreWebView2Frame6,
                        &IID_ICoreWebView2Frame7});
  }
  static HRESULT STDMETHODCALLTYPE add_child(Frame* self, ICoreWebView2FrameChildFrameCreatedEventHandler* h,
                                             EventRegistrationToken* token) {
    record({{"event", "frame-listens-for-children"}, {"frame", self->name}});
    return self->children.add(h, token);
  }
  static HRESULT STDMETHODCALLTYPE remove_child(Frame* self, EventRegistrationToken token) {
    return self->children.remove(token);
  }
  static HRESULT STDMETHODCALLTYPE get_name(Frame* self, LPWSTR* out) {
    *out = co_string(widen(self->name));
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE add_message(Frame* self, ICoreWebView2FrameWebMessageReceivedEventHandler* h,
                                               EventRegistrationToken* token) {
    record({{"event", "frame-listens"}, {"frame", self->name}});
    return self->messages.add(h, token);
  }
  static HRESULT STDMETHODCALLTYPE remove_message(Frame* self, EventRegistrationToken token) {
    return self->messages.remove(token);
  }
  static HRESULT STDMETHODCALLTYPE add_destroyed(Frame* self, ICoreWebView2FrameDestroyedEventHandler* h,
                                                 EventRegistrationToken* token) {
    return self->destroyed_handlers.add(h, token);
  }
  static HRESULT STDMETHODCALLTYPE remove_destroyed(Frame* self, EventRegistrationToken token) {
    return self->destroyed_handlers.remove(token);
  }
  static HRESULT STDMETHODCALLTYPE is_destroyed(Frame* self, BOOL* out) {
    *out = self->destroyed ? TRUE : FALSE;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE post_string(Frame* self, LPCWSTR text) {
    if (self->destroyed) return E_FAIL;
    record({{"event", "post"}, {"target", "frame:" + self->name}, {"text", narrow(text)}});
    return S_OK;
  }
  static const ICoreWebView2Frame7Vtbl* table() {
    static ICoreWebView2Frame7Vtbl t = [] {
      ICoreWebView2Frame7Vtbl v;
      unknown_slots<Frame>(v);
      SLOT(v, add_FrameCreated, &add_child);
      SLOT(v, remove_FrameCreated, &remove_child);
      SLOT(v, get_Name, &get_name);
      SLOT(v, add_WebMessageReceived, &add_message);
      SLOT(v, remove_WebMessageReceived, &remove_message);
      SLOT(v, add_Destroyed, &add_destroyed);
      SLOT(v, remove_Destroyed, &remove_destroyed);
      SLOT(v, IsDestroyed, &is_destroyed);
      SLOT(v, PostWebMessageAsString, &post_string);
      return v;
    }();
    return &t;
  }
};

struct FrameCreatedArgs {
  static constexpr const char* kName = "FrameCreatedArgs";
  const ICoreWebView2FrameCreatedEventArgsVtbl* lpVtbl;
  ULONG references = 1;
  Frame* frame = nullptr;
  static bool answers(REFIID iid) { return any_of(iid, {&IID_ICoreWebView2FrameCreatedEventArgs}); }
  static HRESULT STDMETHODCALLTYPE get_frame(FrameCreatedArgs* self, ICoreWebView2Frame** out) {
    ++self->frame->references;
    *out = reinterpret_cast<ICoreWebView2Frame*>(self->frame);
    return S_OK;
  }
  static const ICoreWebView2FrameCreatedEventArgsVtbl* table() {
    static ICoreWebView2FrameCreatedEventArgsVtbl t = [] {
      ICoreWebView2FrameCreatedEventArgsVtbl v;
      unknown_slots<FrameCreatedArgs>(v);
      SLOT(v, get_Frame, &get_frame);
      return v;
    }();
    return &t;
  }
};

// ---- downloads

// The operation names the download's address and nothing of who started it
// (ICoreWebView2DownloadOperation).
struct DownloadOperation {
  static constexpr const char* kName = "DownloadOperation";
  const ICoreWebView2DownloadOperationVtbl* lpVtbl;
  ULONG references = 1;
  std::wstring uri;
  static bool answers(REFIID iid) { return any_of(iid, {&IID_ICoreWebView2DownloadOperation}); }
  static HRESULT STDMETHODCALLTYPE get_uri(DownloadOperation* self, LPWSTR* out) {
    *out = co_string(self->uri);
    return S_OK;
  }
  static const ICoreWebView2DownloadOperationVtbl* table() {
    static ICoreWebView2DownloadOperationVtbl t = [] {
      ICoreWebView2DownloadOperationVtbl v;
      unknown_slots<DownloadOperation>(v);
      SLOT(v, get_Uri, &get_uri);
      return v;
    }();
    return &t;
  }
};

struct DownloadArgs;
void answer_download(DownloadArgs* args);

// The download's answer is taken when the handler returns or, once the host
// has taken the deferral, when it completes it
// (ICoreWebView2DownloadStartingEventArgs::GetDeferral).
struct DownloadDeferral {
  static constexpr const char* kName = "DownloadDeferral";
  const ICoreWebView2DeferralVtbl* lpVtbl;
  ULONG references = 1;
  DownloadArgs* args = nullptr;  // owned reference
  static bool answers(REFIID iid) { return any_of(iid, {&IID_ICoreWebView2Deferral}); }
  static HRESULT STDMETHODCALLTYPE complete(DownloadDeferral* self);
  static const ICoreWebView2DeferralVtbl* table() {
    static ICoreWebView2DeferralVtbl t = [] {
      ICoreWebView2DeferralVtbl v;
      unknown_slots<DownloadDeferral>(v);
      SLOT(v, Complete, &complete);
      return v;
    }();
    return &t;
  }
};

struct DownloadArgs {
  static constexpr const char* kName = "DownloadArgs";
  const ICoreWebView2DownloadStartingEventArgsVtbl* lpVtbl;
  ULONG references = 1;
  DownloadOperation* operation = nullptr;  // owned reference
  // Not cancelled, the runtime saves the file in the user's download folder
  // and shows its download dialog unless Handled (DownloadStarting).
  BOOL cancel = FALSE, handled = FALSE;
  std::wstring result_path;
  bool deferred = false;
  std::function<void()> answered;  // what the runtime does once it has the answer
  ~DownloadArgs() {
    if (operation != nullptr) release<DownloadOperation>(operation);
  }
  static HRESULT STDMETHODCALLTYPE get_deferral(DownloadArgs* self, ICoreWebView2Deferral** out) {
    if (out == nullptr) return E_POINTER;
    auto* deferral = new DownloadDeferral;
    deferral->lpVtbl = DownloadDeferral::table();
    deferral->args = self;
    ++self->references;
    self->deferred = true;
    *out = reinterpret_cast<ICoreWebView2Deferral*>(deferral);
    return S_OK;
  }
  static bool answers(REFIID iid) { return any_of(iid, {&IID_ICoreWebView2DownloadStartingEventArgs}); }
  static HRESULT STDMETHODCALLTYPE get_operation(DownloadArgs* self, ICoreWebView2DownloadOperation** out) {
    ++self->operation->references;
    *out = reinterpret_cast<ICoreWebView2DownloadOperation*>(self->operation);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_cancel(DownloadArgs* self, BOOL* out) {
    *out = self->cancel;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_cancel(DownloadArgs* self, BOOL value) {
    self->cancel = value;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_handled(DownloadArgs* self, BOOL* out) {
    *out = self->handled;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_handled(DownloadArgs* self, BOOL value) {
    self->handled = value;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_path(DownloadArgs* self, LPWSTR* out) {
    *out = co_string(self->result_path);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_path(DownloadArgs* self, LPCWSTR path) {
    self->result_path = path != nullptr ? path : L"";
    return S_OK;
  }
  static const ICoreWebView2DownloadStartingEventArgsVtbl* table() {
    static ICoreWebView2DownloadStartingEventArgsVtbl t = [] {
      ICoreWebView2DownloadStartingEventArgsVtbl v;
      unknown_slots<DownloadArgs>(v);
      SLOT(v, get_DownloadOperation, &get_operation);
      SLOT(v, get_Cancel, &get_cancel);
      SLOT(v, put_Cancel, &put_cancel);
      SLOT(v, get_Handled, &get_handled);
      SLOT(v, put_Handled, &put_handled);
      SLOT(v, get_ResultFilePath, &get_path);
      SLOT(v, put_ResultFilePath, &put_path);
      SLOT(v, GetDeferral, &get_deferral);
      return v;
    }();
    return &t;
  }
};

void answer_download(DownloadArgs* args) {
  record({{"event", "download"}, {"uri", narrow(args->operation->uri.c_str())}, {"cancelled", args->cancel != FALSE},
          {"result-path-set", !args->result_path.empty()}, {"deferred", args->deferred}});
  if (args->answered) std::exchange(args->answered, nullptr)();
}

HRESULT STDMETHODCALLTYPE DownloadDeferral::complete(DownloadDeferral* self) {
  // A deferral completes once.
  if (self->args == nullptr) return E_UNEXPECTED;
  DownloadArgs* args = std::exchange(self->args, nullptr);
  answer_download(args);
  release<DownloadArgs>(args);
  return S_OK;
}

// ---- settings

// The answer to a script dialog, taken when the handler returns or, once
// the host has taken the deferral, when it completes it
// (ICoreWebView2ScriptDialogOpeningEventArgs::GetDeferral).
struct DialogArgs;
void record_dialog_answer(DialogArgs* args);

struct DialogDeferral {
  static constexpr const char* kName = "DialogDeferral";
  const ICoreWebView2DeferralVtbl* lpVtbl;
  ULONG references = 1;
  DialogArgs* args = nullptr;  // owned reference
  bool completed = false;
  static bool answers(REFIID iid) { return any_of(iid, {&IID_ICoreWebView2Deferral}); }
  static HRESULT STDMETHODCALLTYPE complete(DialogDeferral* self);
  static const ICoreWebView2DeferralVtbl* table() {
    static ICoreWebView2DeferralVtbl t = [] {
      ICoreWebView2DeferralVtbl v;
      unknown_slots<DialogDeferral>(v);
      SLOT(v, Complete, &complete);
      return v;
    }();
    return &t;
  }
};

struct DialogArgs {
  static constexpr const char* kName = "DialogArgs";
  const ICoreWebView2ScriptDialogOpeningEventArgsVtbl* lpVtbl;
  ULONG references = 1;
  // The address of the document that asked, not its origin (get_Uri).
  std::wstring uri, message, default_text;
  // The reference does not say what ResultText holds before the host sets it.
  std::wstring result_text;
  COREWEBVIEW2_SCRIPT_DIALOG_KIND kind{};
  // Accept is OK; without it the dialog was cancelled: prompt returns null,
  // confirm and beforeunload false (Accept).
  bool accepted = false;
  bool deferred = false;
  static bool answers(REFIID iid) { return any_of(iid, {&IID_ICoreWebView2ScriptDialogOpeningEventArgs}); }
  static HRESULT STDMETHODCALLTYPE get_uri(DialogArgs* self, LPWSTR* out) {
    *out = co_string(self->uri);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_kind(DialogArgs* self, COREWEBVIEW2_SCRIPT_DIALOG_KIND* out) {
    *out = self->kind;
    return S_OK;
  }
  // Empty for beforeunload (get_Message).
  static HRESULT STDMETHODCALLTYPE get_message(DialogArgs* self, LPWSTR* out) {
    *out = co_string(self->kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD ? std::wstring() : self->message);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_default(DialogArgs* self, LPWSTR* out) {
    *out = co_string(self->default_text);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_result(DialogArgs* self, LPWSTR* out) {
    *out = co_string(self->result_text);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_result(DialogArgs* self, LPCWSTR text) {
    self->result_text = text != nullptr ? text : L"";
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE accept(DialogArgs* self) {
    self->accepted = true;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_deferral(DialogArgs* self, ICoreWebView2Deferral** out) {
    if (out == nullptr) return E_POINTER;
    auto* deferral = new DialogDeferral;
    deferral->lpVtbl = DialogDeferral::table();
    deferral->args = self;
    ++self->references;
    self->deferred = true;
    *out = reinterpret_cast<ICoreWebView2Deferral*>(deferral);
    return S_OK;
  }
  static const ICoreWebView2ScriptDialogOpeningEventArgsVtbl* table() {
    static ICoreWebView2ScriptDialogOpeningEventArgsVtbl t = [] {
      ICoreWebView2ScriptDialogOpeningEventArgsVtbl v;
      unknown_slots<DialogArgs>(v);
      SLOT(v, get_Uri, &get_uri);
      SLOT(v, get_Kind, &get_kind);
      SLOT(v, get_Message, &get_message);
      SLOT(v, get_DefaultText, &get_default);
      SLOT(v, get_ResultText, &get_result);
      SLOT(v, put_ResultText, &put_result);
      SLOT(v, Accept, &accept);
      SLOT(v, GetDeferral, &get_deferral);
      return v;
    }();
    return &t;
  }
};

// ResultText is the prompt's value only when Accept was run, and ignored
// for the other kinds (put_ResultText).
void record_dialog_answer(DialogArgs* args) {
  nlohmann::json answer = {{"event", "script-dialog-answer"}, {"uri", narrow(args->uri.c_str())},
                           {"kind", static_cast<int>(args->kind)}, {"accepted", args->accepted},
                           {"deferred", args->deferred}};
  answer["result"] = args->accepted && args->kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT
                         ? nlohmann::json(narrow(args->result_text.c_str())) : nlohmann::json();
  record(answer);
}

HRESULT STDMETHODCALLTYPE DialogDeferral::complete(DialogDeferral* self) {
  // A deferral completes once.
  if (self->completed) return E_UNEXPECTED;
  self->completed = true;
  record_dialog_answer(self->args);
  release<DialogArgs>(self->args);
  self->args = nullptr;
  return S_OK;
}

struct Settings {
  static constexpr const char* kName = "Settings";
  const ICoreWebView2Settings9Vtbl* lpVtbl;
  ULONG references = 1;
  static bool answers(REFIID iid) {
    return any_of(iid, {&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3,
                        &IID_ICoreWebView2Settings4, &IID_ICoreWebView2Settings5, &IID_ICoreWebView2Settings6,
                        &IID_ICoreWebView2Settings7, &IID_ICoreWebView2Settings8, &IID_ICoreWebView2Settings9});
  }
  // Non-client region support changes take effect after the next
  // navigation (ICoreWebView2Settings9): the value in force when a document
  // commits is the one that document keeps.
  BOOL non_client_regions = FALSE;
  // Browser keys act unless the host turns them off (ICoreWebView2Settings3).
  BOOL browser_keys = TRUE;
  // The runtime draws script dialogs itself unless the host turns this off
  // (ICoreWebView2Settings::put_AreDefaultScriptDialogsEnabled, TRUE by default).
  BOOL default_script_dialogs = TRUE;
  template <const char* Name>
  static HRESULT STDMETHODCALLTYPE put(Settings* self, BOOL value) {
    record({{"event", "setting"}, {"name", Name}, {"value", value != FALSE}});
    if (std::string_view(Name) == "IsNonClientRegionSupportEnabled") self->non_client_regions = value;
    if (std::string_view(Name) == "AreDefaultScriptDialogsEnabled") self->default_script_dialogs = value;
    if (std::string_view(Name) == "AreBrowserAcceleratorKeysEnabled") self->browser_keys = value;
    return S_OK;
  }
  static const ICoreWebView2Settings9Vtbl* table();
};

#define SETTING(name)                    \
  constexpr char k##name[] = #name;      \
  void put_##name##_slot(ICoreWebView2Settings9Vtbl& v) { SLOT(v, put_##name, &Settings::put<k##name>); }
SETTING(IsScriptEnabled)
SETTING(IsWebMessageEnabled)
SETTING(AreDefaultScriptDialogsEnabled)
SETTING(IsStatusBarEnabled)
SETTING(AreDevToolsEnabled)
SETTING(AreDefaultContextMenusEnabled)
SETTING(AreHostObjectsAllowed)
SETTING(IsZoomControlEnabled)
SETTING(IsBuiltInErrorPageEnabled)
SETTING(AreBrowserAcceleratorKeysEnabled)
SETTING(IsPinchZoomEnabled)
SETTING(IsSwipeNavigationEnabled)
SETTING(IsGeneralAutofillEnabled)
SETTING(IsPasswordAutosaveEnabled)
SETTING(IsReputationCheckingRequired)
SETTING(IsNonClientRegionSupportEnabled)

const ICoreWebView2Settings9Vtbl* Settings::table() {
  static ICoreWebView2Settings9Vtbl t = [] {
    ICoreWebView2Settings9Vtbl v;
    unknown_slots<Settings>(v);
    for (auto slot : {put_IsScriptEnabled_slot, put_IsWebMessageEnabled_slot, put_AreDefaultScriptDialogsEnabled_slot,
                      put_IsStatusBarEnabled_slot, put_AreDevToolsEnabled_slot, put_AreDefaultContextMenusEnabled_slot,
                      put_AreHostObjectsAllowed_slot, put_IsZoomControlEnabled_slot, put_IsBuiltInErrorPageEnabled_slot,
                      put_AreBrowserAcceleratorKeysEnabled_slot, put_IsPinchZoomEnabled_slot,
                      put_IsSwipeNavigationEnabled_slot, put_IsGeneralAutofillEnabled_slot,
                      put_IsPasswordAutosaveEnabled_slot, put_IsReputationCheckingRequired_slot,
                      put_IsNonClientRegionSupportEnabled_slot}) {
      slot(v);
    }
    return v;
  }();
  return &t;
}

// ---- the web view

template <class T>
T* make() {
  auto* object = new T;
  object->lpVtbl = T::table();
  return object;
}

struct WebView;
void stop_unresponsive_reports(WebView* view);

// How a navigation ends.
struct Outcome {
  BOOL success = TRUE;
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  int http = 200;
  bool download = false;      // the answer is a file to save
  // When the navigation that became a download ends, as to DownloadStarting:
  // "after" it is raised (today's runtime), "before" it, or only once the
  // download has its answer; the reference fixes no order.
  std::string download_order = "end-first";
  bool commits = true;        // an answer with no document (204) commits nothing
  bool stalls = false;        // the document commits, then its body never ends
  std::wstring redirects_to;  // the server sends the navigation on to this address
};

struct WebView {
  static constexpr const char* kName = "WebView";
  const ICoreWebView2_18Vtbl* lpVtbl;
  ULONG references = 1;
  std::wstring source = L"about:blank";
  UINT64 navigation = 0;
  Settings* settings = make<Settings>();
  Registered<ICoreWebView2WebMessageReceivedEventHandler> messages;
  Registered<ICoreWebView2ProcessFailedEventHandler> failures;
  Registered<ICoreWebView2NavigationStartingEventHandler> starting;
  Registered<ICoreWebView2NavigationStartingEventHandler> frame_starting;
  Registered<ICoreWebView2NavigationCompletedEventHandler> completed;
  Registered<ICoreWebView2SourceChangedEventHandler> source_changes;
  Registered<ICoreWebView2ContentLoadingEventHandler> content_loading;
  Registered<ICoreWebView2HistoryChangedEventHandler> history_changes;
  // The session history: a new document goes after the current entry (a
  // document of the same address replaces it), back and forward move in it.
  std::vector<std::wstring> history;
  std::size_t current = 0;
  std::map<UINT64, COREWEBVIEW2_NAVIGATION_KIND> kinds;
  Registered<ICoreWebView2FrameCreatedEventHandler> frames_created;
  Registered<ICoreWebView2NewWindowRequestedEventHandler> new_windows;
  Registered<ICoreWebView2PermissionRequestedEventHandler> permissions;
  Registered<ICoreWebView2LaunchingExternalUriSchemeEventHandler> external_launches;
  Registered<ICoreWebView2ScriptDialogOpeningEventHandler> script_dialogs;
  Registered<ICoreWebView2DownloadStartingEventHandler> downloads;
  std::map<std::string, Frame*> frames;
  std::string builtin_html;      // the last document made with NavigateToString
  bool unresponsive = false;     // the renderer does not answer
  bool answers_after_reload = false;
  std::vector<std::function<void()>> held_scripts;
  bool closed = false;

  static bool answers(REFIID iid) {
    return any_of(iid, {&IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_3, &IID_ICoreWebView2_4,
                        &IID_ICoreWebView2_5, &IID_ICoreWebView2_6, &IID_ICoreWebView2_7, &IID_ICoreWebView2_8,
                        &IID_ICoreWebView2_9, &IID_ICoreWebView2_10, &IID_ICoreWebView2_11, &IID_ICoreWebView2_12,
                        &IID_ICoreWebView2_13, &IID_ICoreWebView2_14, &IID_ICoreWebView2_15, &IID_ICoreWebView2_16,
                        &IID_ICoreWebView2_17, &IID_ICoreWebView2_18});
  }
  ICoreWebView2* as_view() { return reinterpret_cast<ICoreWebView2*>(this); }

  // A navigation: starting (which the host may cancel), then completed.
  void navigation_to(const std::wstring& uri, bool user, bool from_page, bool redirected = false,
                     Outcome outcome = {}, bool external = false, std::wstring origin = {}, bool in_frame = false) {
    const UINT64 id = ++navigation;
    if (!in_frame) regions_at_start[id] = settings->non_client_regions != FALSE;
    if (!raise_starting(id, uri, user, redirected, in_frame, from_page)) return;
    // A redirect raises NavigationStarting again, with IsRedirected and the
    // navigation's own NavigationId (ICoreWebView2::add_NavigationStarting,
    // add_FrameNavigationStarting).
    if (!outcome.redirects_to.empty()) {
      if (!raise_starting(id, outcome.redirects_to, user, true, in_frame, from_page)) return;
      later([this, id, target = outcome.redirects_to, user, outcome, external, origin, in_frame] {
        Outcome rest = outcome;
        rest.redirects_to.clear();
        finish(id, target, user, rest, external, origin, in_frame);
      });
      return;
    }
    finish(id, uri, user, outcome, external, origin, in_frame);
  }

  // NavigationStarting (FrameNavigationStarting for a frame); false when
  // the host cancelled the navigation.
  bool raise_starting(UINT64 id, const std::wstring& uri, bool user, bool redirected, bool in_frame, bool from_page) {
    auto* args = make<StartingArgs>();
    args->uri = uri;
    args->user = user ? TRUE : FALSE;
    args->redirected = redirected ? TRUE : FALSE;
    args->id = id;
    args->kind = std::exchange(next_kind, COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT);
    if (!in_frame) kinds[id] = args->kind;
    (in_frame ? frame_starting : starting)
        .raise(as_view(), reinterpret_cast<ICoreWebView2NavigationStartingEventArgs*>(args));
    const bool cancelled = args->cancel != FALSE;
    if (from_page) record({{"event", "page-navigation"}, {"uri", narrow(uri.c_str())}, {"cancelled", cancelled}});
    release<StartingArgs>(args);
    return !cancelled;
  }

  void finish(UINT64 id, const std::wstring& uri, bool user, const Outcome& outcome, bool external,
              const std::wstring& origin, bool in_frame) {
    if (external) {
      later([this, id, uri, user, origin, in_frame] { launch_external(id, uri, user, origin, !in_frame); });
      return;
    }
    if (outcome.download) {
      later([this, id, uri, in_frame, order = outcome.download_order] {
        // A navigation whose answer is a file ends unsuccessfully, without an
        // HTTP status, and the document stays (WebView2Feedback: "NavigationCompleted
        // report fail when download a file", "CONNECTION_ABORTED errors with
        // NavigateWithWebResourceRequest"); today's runtime ends it before
        // DownloadStarting ("downloadOperation.StateChanged is not occurring"),
        // and the reference fixes no order.
        const auto end = [this, id, in_frame] {
          if (!in_frame) complete(id, FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, 0);
        };
        if (order == "end-first") {
          end();
          start_download(uri);
        } else if (order == "download-first") {
          start_download(uri);
          end();
        } else {
          start_download(uri, end);
        }
      });
      return;
    }
    // A frame's own documents are not the web view's.
    if (in_frame) return;
    later([this, id, uri, outcome] {
      // IsSuccess is FALSE also for a 4xx answer, 401/407 and window.stop(),
      // and HttpStatusCode is 0 when no answer arrived
      // (ICoreWebView2NavigationCompletedEventArgs, ...Args2). With no
      // answer the runtime's error page commits (IsBuiltInErrorPageEnabled,
      // ContentLoading's IsErrorPage); under which address the reference
      // does not say: the failed one, or the one before, as ordered.
      if (outcome.http == 0 && !outcome.success && shows_error_page(outcome.status)) {
        commit(id, error_pages_keep_address ? source : uri, outcome, true);
      } else if ((outcome.http == 0 && !outcome.success) || !outcome.commits) {
        complete(id, outcome.success, outcome.status, outcome.http);
      } else {
        commit(id, uri, outcome);
      }
    });
  }

  // A scheme that Windows hands to another program: NavigationStarting, then
  // LaunchingExternalUriScheme, then NavigationCompleted with IsSuccess FALSE
  // and ConnectionAborted whatever the host decided; the source never
  // changes (LaunchingExternalUriScheme).
  void launch_external(UINT64 id, const std::wstring& uri, bool user, const std::wstring& origin, bool top_level) {
    auto* args = make<ExternalUriArgs>();
    args->uri = uri;
    args->origin = origin;
    args->user = user ? TRUE : FALSE;
    external_launches.raise(as_view(), reinterpret_cast<ICoreWebView2LaunchingExternalUriSchemeEventArgs*>(args));
    // Not cancelled, the runtime shows its own dialog and may start the program.
    record({{"event", "external-launch"}, {"uri", narrow(uri.c_str())}, {"cancelled", args->cancel != FALSE}});
    release<ExternalUriArgs>(args);
    if (top_level) complete(id, FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, 0);
  }

  // DownloadStarting: not cancelled, the file is written to the download
  // folder. `answered` runs once the host has answered (deferral included).
  void start_download(const std::wstring& uri, std::function<void()> answered = {}) {
    auto* operation = make<DownloadOperation>();
    operation->uri = uri;
    auto* args = make<DownloadArgs>();
    args->operation = operation;
    args->answered = std::move(answered);
    downloads.raise(as_view(), reinterpret_cast<ICoreWebView2DownloadStartingEventArgs*>(args));
    if (!args->deferred) answer_download(args);
    release<DownloadArgs>(args);
  }

  bool error_pages_keep_address = false;
  static bool shows_error_page(COREWEBVIEW2_WEB_ERROR_STATUS status) {
    switch (status) {
      case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
      case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
      case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
      case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
      case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
      case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
      case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
      case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
      case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
      case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
      case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
      case COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR:
        return true;
      default:
        return false;
    }
  }

  // What the next navigation is (NavigationKind): a history one, from an order.
  COREWEBVIEW2_NAVIGATION_KIND next_kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
  // A navigation whose document committed and never finished loading.
  UINT64 stalled = 0;
  // Whether the document shown treats its app-region: drag as the title bar.
  bool drag_regions = false;
  // "Takes effect after the next navigation" (ICoreWebView2Settings9): whether
  // a value set in that navigation's own NavigationStarting counts is not
  // said, so either reading can be ordered: the value in force at commit, or
  // the one in force as the navigation started, before NavigationStarting.
  bool regions_read_at_start = false;
  std::map<UINT64, bool> regions_at_start;

  // The new document takes the address, then finishes loading. SourceChanged
  // only when the address changes: not for a reload (add_SourceChanged).
  void commit(UINT64 id, const std::wstring& uri, Outcome outcome = {}, bool error_page = false) {
    const bool changed = source != uri;
    source = uri;
    // The settings in force now are the new document's.
    const auto at_start = regions_at_start.find(id);
    drag_regions = regions_read_at_start && at_start != regions_at_start.end() ? at_start->second
                                                                              : settings->non_client_regions != FALSE;
    record({{"event", "document-settings"}, {"uri", narrow(uri.c_str())}, {"non-client-regions", drag_regions}});
    if (changed) {
      auto* args = make<SourceChangedArgs>();
      source_changes.raise(as_view(), reinterpret_cast<ICoreWebView2SourceChangedEventArgs*>(args));
      release<SourceChangedArgs>(args);
    }
    remember(id, uri);
    auto* loading = make<ContentLoadingArgs>();
    loading->error_page = error_page ? TRUE : FALSE;
    loading->id = id;
    content_loading.raise(as_view(), reinterpret_cast<ICoreWebView2ContentLoadingEventArgs*>(loading));
    release<ContentLoadingArgs>(loading);
    record({{"event", "committed"}, {"uri", narrow(uri.c_str())}, {"error-page", error_page}});
    if (outcome.stalls) {
      stalled = id;
      return;
    }
    complete(id, outcome.success, outcome.status, outcome.http);
  }

  // HistoryChanged follows every change of the history (add_HistoryChanged).
  void remember(UINT64 id, const std::wstring& uri) {
    const bool moves = kinds[id] == COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD;
    if (moves && current > 0 && history[current - 1] == uri) {
      --current;
    } else if (moves && current + 1 < history.size() && history[current + 1] == uri) {
      ++current;
    } else if (history.empty() || history[current] != uri) {
      if (!history.empty()) history.resize(current + 1);
      history.push_back(uri);
      current = history.size() - 1;
    }
    history_changes.raise(as_view(), static_cast<IUnknown*>(nullptr));
  }

  void complete(UINT64 id, BOOL success, COREWEBVIEW2_WEB_ERROR_STATUS status, int http) {
    auto* args = make<CompletedArgs>();
    args->id = id;
    args->success = success;
    args->status = status;
    args->http_status = http;
    completed.raise(as_view(), reinterpret_cast<ICoreWebView2NavigationCompletedEventArgs*>(args));
    release<CompletedArgs>(args);
    record({{"event", "completed"}, {"id", id}, {"success", success != FALSE}});
  }

  static HRESULT STDMETHODCALLTYPE get_settings(WebView* self, ICoreWebView2Settings** out) {
    ++self->settings->references;
    *out = reinterpret_cast<ICoreWebView2Settings*>(self->settings);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_source(WebView* self, LPWSTR* out) {
    *out = co_string(self->source);
    return S_OK;
  }
  // Navigations the host asks for count as the user's (IsUserInitiated).
  static HRESULT STDMETHODCALLTYPE navigate(WebView* self, LPCWSTR uri) {
    record({{"event", "navigate"}, {"uri", narrow(uri)}});
    self->navigation_to(uri, true, false);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE navigate_to_string(WebView* self, LPCWSTR html) {
    const std::string text = narrow(html);
    std::string kind = "other";
    if (text.find("<body class=\"offline\">") != std::string::npos) kind = "offline";
    if (text.find("<body class=\"crashed\">") != std::string::npos) kind = "crashed";
    // What the page says, between its paragraph tags, for a test to read.
    std::string sentence;
    if (const auto from = text.find("<p>"), to = text.find("</p>"); from != std::string::npos && to > from) {
      sentence = text.substr(from + 3, to - from - 3);
    }
    record({{"event", "navigate-to-string"}, {"page", kind}, {"sentence", sentence}});
    const UINT64 id = ++self->navigation;
    // A navigation like any other: NavigationStarting (the host's, so the
    // user's), named by a data: address, and the document is about:blank
    // (NavigateToString).
    self->regions_at_start[id] = self->settings->non_client_regions != FALSE;
    if (!self->raise_starting(id, L"data:text/html;charset=utf-8;base64,PCFkb2N0eXBlIGh0bWw+", true, false, false,
                              false)) {
      record({{"event", "navigate-to-string-cancelled"}});
      return S_OK;
    }
    self->builtin_html = text;
    later([self, id] { self->commit(id, L"about:blank"); });
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE add_script(WebView*, LPCWSTR script,
                                              ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) {
    record({{"event", "script"}, {"script", narrow(script)}});
    if (done != nullptr) {
      done->lpVtbl->AddRef(done);
      later([done] {
        done->lpVtbl->Invoke(done, S_OK, L"1");
        done->lpVtbl->Release(done);
      });
    }
    return S_OK;
  }
  // The script's result reaches the handler as JSON, later, from the
  // current top-level document; the double runs no script and answers null.
  static HRESULT STDMETHODCALLTYPE execute_script(WebView* self, LPCWSTR script,
                                                  ICoreWebView2ExecuteScriptCompletedHandler* done) {
    record({{"event", "execute-script"}, {"script", narrow(script)}});
    if (done != nullptr) {
      done->lpVtbl->AddRef(done);
      auto run = [done] {
        done->lpVtbl->Invoke(done, S_OK, L"null");
        done->lpVtbl->Release(done);
      };
      // A renderer that does not answer runs no script until it answers again.
      if (self->unresponsive) {
        self->held_scripts.push_back(run);
      } else {
        later(run);
      }
    }
    return S_OK;
  }
  // Stopping ends the navigation under way as cancelled (ICoreWebView2::Stop).
  static HRESULT STDMETHODCALLTYPE stop(WebView* self) {
    record({{"event", "stop"}});
    if (const UINT64 id = std::exchange(self->stalled, 0); id != 0) {
      later([self, id] { self->complete(id, FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0); });
    }
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE reload(WebView* self) {
    record({{"event", "reload"}});
    if (self->unresponsive && self->answers_after_reload) stop_unresponsive_reports(self);
    // A renderer that does not answer does not load anything either.
    if (self->unresponsive) return S_OK;
    const UINT64 id = ++self->navigation;
    later([self, id] { self->complete(id, TRUE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 200); });
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE post_string(WebView*, LPCWSTR text) {
    record({{"event", "post"}, {"target", "top"}, {"text", narrow(text)}});
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE post_json(WebView*, LPCWSTR json) {
    record({{"event", "post-json"}, {"target", "top"}, {"json", narrow(json)}});
    return S_OK;
  }
#define EVENT(name, member, Handler)                                                                             \
  static HRESULT STDMETHODCALLTYPE add_##name(WebView* self, Handler* h, EventRegistrationToken* token) {        \
    return self->member.add(h, token);                                                                           \
  }                                                                                                              \
  static HRESULT STDMETHODCALLTYPE remove_##name(WebView* self, EventRegistrationToken token) {                  \
    return self->member.remove(token);                                                                           \
  }
  EVENT(message, messages, ICoreWebView2WebMessageReceivedEventHandler)
  EVENT(failed, failures, ICoreWebView2ProcessFailedEventHandler)
  EVENT(starting, starting, ICoreWebView2NavigationStartingEventHandler)
  EVENT(frame_starting, frame_starting, ICoreWebView2NavigationStartingEventHandler)
  EVENT(completed, completed, ICoreWebView2NavigationCompletedEventHandler)
  EVENT(source_changed, source_changes, ICoreWebView2SourceChangedEventHandler)
  EVENT(content_loading_added, content_loading, ICoreWebView2ContentLoadingEventHandler)
  EVENT(history_changed, history_changes, ICoreWebView2HistoryChangedEventHandler)
  static HRESULT STDMETHODCALLTYPE get_can_go_back(WebView* self, BOOL* out) {
    *out = self->current > 0 ? TRUE : FALSE;
    return S_OK;
  }
  // Going back is a navigation like the user's mouse button (NavigationKind).
  static HRESULT STDMETHODCALLTYPE go_back(WebView* self) {
    record({{"event", "go-back"}});
    if (self->current == 0) return S_OK;
    self->next_kind = COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD;
    const std::wstring target = self->history[self->current - 1];
    self->navigation_to(target, true, false);
    return S_OK;
  }
  EVENT(frame_created, frames_created, ICoreWebView2FrameCreatedEventHandler)
  EVENT(new_window, new_windows, ICoreWebView2NewWindowRequestedEventHandler)
  EVENT(permission, permissions, ICoreWebView2PermissionRequestedEventHandler)
  EVENT(external, external_launches, ICoreWebView2LaunchingExternalUriSchemeEventHandler)
  EVENT(script_dialog, script_dialogs, ICoreWebView2ScriptDialogOpeningEventHandler)
  EVENT(download, downloads, ICoreWebView2DownloadStartingEventHandler)
#undef EVENT
  static HRESULT STDMETHODCALLTYPE add_host_object(WebView*, LPCWSTR name, VARIANT*) {
    record({{"event", "host-object"}, {"name", narrow(name)}});
    return S_OK;
  }

  static const ICoreWebView2_18Vtbl* table() {
    static ICoreWebView2_18Vtbl t = [] {
      ICoreWebView2_18Vtbl v;
      unknown_slots<WebView>(v);
      SLOT(v, get_Settings, &get_settings);
      SLOT(v, get_Source, &get_source);
      SLOT(v, Navigate, &navigate);
      SLOT(v, NavigateToString, &navigate_to_string);
      SLOT(v, AddScriptToExecuteOnDocumentCreated, &add_script);
      SLOT(v, ExecuteScript, &execute_script);
      SLOT(v, Reload, &reload);
      SLOT(v, Stop, &stop);
      SLOT(v, PostWebMessageAsString, &post_string);
      SLOT(v, PostWebMessageAsJson, &post_json);
      SLOT(v, add_WebMessageReceived, &add_message);
      SLOT(v, remove_WebMessageReceived, &remove_message);
      SLOT(v, add_ProcessFailed, &add_failed);
      SLOT(v, remove_ProcessFailed, &remove_failed);
      SLOT(v, add_NavigationStarting, &add_starting);
      SLOT(v, remove_NavigationStarting, &remove_starting);
      SLOT(v, add_FrameNavigationStarting, &add_frame_starting);
      SLOT(v, remove_FrameNavigationStarting, &remove_frame_starting);
      SLOT(v, add_NavigationCompleted, &add_completed);
      SLOT(v, remove_NavigationCompleted, &remove_completed);
      SLOT(v, add_SourceChanged, &add_source_changed);
      SLOT(v, add_ContentLoading, &add_content_loading_added);
      SLOT(v, add_HistoryChanged, &add_history_changed);
      SLOT(v, get_CanGoBack, &get_can_go_back);
      SLOT(v, GoBack, &go_back);
      SLOT(v, remove_SourceChanged, &remove_source_changed);
      SLOT(v, add_FrameCreated, &add_frame_created);
      SLOT(v, remove_FrameCreated, &remove_frame_created);
      SLOT(v, AddHostObjectToScript, &add_host_object);
      SLOT(v, add_NewWindowRequested, &add_new_window);
      SLOT(v, remove_NewWindowRequested, &remove_new_window);
      SLOT(v, add_PermissionRequested, &add_permission);
      SLOT(v, remove_PermissionRequested, &remove_permission);
      SLOT(v, add_LaunchingExternalUriScheme, &add_external);
      SLOT(v, remove_LaunchingExternalUriScheme, &remove_external);
      SLOT(v, add_ScriptDialogOpening, &add_script_dialog);
      SLOT(v, remove_ScriptDialogOpening, &remove_script_dialog);
      SLOT(v, add_DownloadStarting, &add_download);
      SLOT(v, remove_DownloadStarting, &remove_download);
      return v;
    }();
    return &t;
  }
};

// ---- the controller

// In windowed hosting the runtime shows the page in a child window of its
// own over the controller's bounds; the pointer there reaches that window,
// never the parent, whose hit test then cannot answer for those pixels. The
// double keeps such a window so that the shell meets the same.
constexpr wchar_t kViewClass[] = L"quorin-runtime-double-view";

HWND create_view_window(HWND parent) {
  static const bool registered = [] {
    WNDCLASSW view_class{};
    view_class.lpfnWndProc = ::DefWindowProcW;
    view_class.hInstance = ::GetModuleHandleW(nullptr);
    view_class.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
    // Grey, so that screenshots tell the page from the window around it.
    view_class.hbrBackground = static_cast<HBRUSH>(::GetStockObject(GRAY_BRUSH));
    view_class.lpszClassName = kViewClass;
    return ::RegisterClassW(&view_class) != 0;
  }();
  if (!registered) return nullptr;
  return ::CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent,
                           nullptr, ::GetModuleHandleW(nullptr), nullptr);
}

struct Controller {
  static constexpr const char* kName = "Controller";
  const ICoreWebView2Controller2Vtbl* lpVtbl;
  ULONG references = 1;
  WebView* view = make<WebView>();
  RECT bounds{};
  HWND view_window = nullptr;
  Registered<ICoreWebView2AcceleratorKeyPressedEventHandler> keys;
  static bool answers(REFIID iid) {
    return any_of(iid, {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2});
  }
  static HRESULT STDMETHODCALLTYPE add_key(Controller* self, ICoreWebView2AcceleratorKeyPressedEventHandler* h,
                                           EventRegistrationToken* token) {
    return self->keys.add(h, token);
  }
  static HRESULT STDMETHODCALLTYPE remove_key(Controller* self, EventRegistrationToken token) {
    return self->keys.remove(token);
  }
  // White unless the host sets another (ICoreWebView2Controller2::get_DefaultBackgroundColor).
  COREWEBVIEW2_COLOR background{255, 255, 255, 255};
  static HRESULT STDMETHODCALLTYPE get_background(Controller* self, COREWEBVIEW2_COLOR* out) {
    *out = self->background;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_background(Controller* self, COREWEBVIEW2_COLOR color) {
    self->background = color;
    record({{"event", "default-background"}, {"argb", {color.A, color.R, color.G, color.B}}});
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_bounds(Controller* self, RECT bounds) {
    self->bounds = bounds;
    record({{"event", "bounds"}, {"rect", {bounds.left, bounds.top, bounds.right, bounds.bottom}}});
    if (self->view_window != nullptr) {
      ::SetWindowPos(self->view_window, nullptr, bounds.left, bounds.top, bounds.right - bounds.left,
                     bounds.bottom - bounds.top, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_bounds(Controller* self, RECT* out) {
    *out = self->bounds;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_visible(Controller* self, BOOL visible) {
    record({{"event", "visible"}, {"value", visible != FALSE}});
    if (self->view_window != nullptr) ::ShowWindow(self->view_window, visible ? SW_SHOWNA : SW_HIDE);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE move_focus(Controller*, COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
    record({{"event", "focus"}, {"reason", static_cast<int>(reason)}});
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE parent_moved(Controller*) { return S_OK; }
  static HRESULT STDMETHODCALLTYPE close(Controller* self) {
    record({{"event", "close"}});
    self->view->closed = true;
    stop_unresponsive_reports(self->view);
    if (self->view_window != nullptr && ::IsWindow(self->view_window)) ::DestroyWindow(self->view_window);
    self->view_window = nullptr;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_view(Controller* self, ICoreWebView2** out) {
    ++self->view->references;
    *out = self->view->as_view();
    return S_OK;
  }
  static const ICoreWebView2Controller2Vtbl* table() {
    static ICoreWebView2Controller2Vtbl t = [] {
      ICoreWebView2Controller2Vtbl v;
      unknown_slots<Controller>(v);
      SLOT(v, get_DefaultBackgroundColor, &get_background);
      SLOT(v, put_DefaultBackgroundColor, &put_background);
      SLOT(v, put_Bounds, &put_bounds);
      SLOT(v, get_Bounds, &get_bounds);
      SLOT(v, put_IsVisible, &put_visible);
      SLOT(v, MoveFocus, &move_focus);
      SLOT(v, NotifyParentWindowPositionChanged, &parent_moved);
      SLOT(v, Close, &close);
      SLOT(v, get_CoreWebView2, &get_view);
      SLOT(v, add_AcceleratorKeyPressed, &add_key);
      SLOT(v, remove_AcceleratorKeyPressed, &remove_key);
      return v;
    }();
    return &t;
  }
};

// The one web view the test talks to: the last one made.
Controller* g_controller = nullptr;

constexpr UINT_PTR kUnresponsiveTimer = 0x5155;
constexpr UINT_PTR kBusyTimer = 0x5156;
constexpr UINT_PTR kBrowserExitTimer = 0x5157;
WebView* g_unresponsive = nullptr;

void raise_process_failed(WebView* view, COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  auto* args = make<FailedArgs>();
  args->kind = kind;
  view->failures.raise(view->as_view(), reinterpret_cast<ICoreWebView2ProcessFailedEventArgs*>(args));
  release<FailedArgs>(args);
  record({{"event", "process-failed"}, {"kind", static_cast<int>(kind)}});
}

// An unresponsive renderer is reported again and again until it answers
// (ProcessFailed, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE).
void CALLBACK report_unresponsive(HWND window, UINT, UINT_PTR, DWORD) {
  if (g_unresponsive == nullptr || g_unresponsive->closed) {
    ::KillTimer(window, kUnresponsiveTimer);
    return;
  }
  raise_process_failed(g_unresponsive, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
}

void stop_unresponsive_reports(WebView* view) {
  view->unresponsive = false;
  for (auto& run : std::exchange(view->held_scripts, {})) later(run);
  if (g_unresponsive == view) {
    g_unresponsive = nullptr;
    ::KillTimer(control_window(), kUnresponsiveTimer);
    record({{"event", "responsive-again"}});
  }
}

// ---- the environment

struct Environment;
Environment* g_environment = nullptr;
// Controllers still to be refused, as a runtime that cannot start its browser does.
int g_failing_controllers = 0;
// The host's window that the last controller was asked for.
HWND g_host_window = nullptr;

struct Environment {
  static constexpr const char* kName = "Environment";
  const ICoreWebView2Environment5Vtbl* lpVtbl;
  ULONG references = 1;
  Registered<ICoreWebView2BrowserProcessExitedEventHandler> exited;
  static bool answers(REFIID iid) {
    return any_of(iid, {&IID_ICoreWebView2Environment, &IID_ICoreWebView2Environment2, &IID_ICoreWebView2Environment3,
                        &IID_ICoreWebView2Environment4, &IID_ICoreWebView2Environment5});
  }
  static HRESULT STDMETHODCALLTYPE add_exited(Environment* self, ICoreWebView2BrowserProcessExitedEventHandler* h,
                                              EventRegistrationToken* token) {
    return self->exited.add(h, token);
  }
  static HRESULT STDMETHODCALLTYPE remove_exited(Environment* self, EventRegistrationToken token) {
    return self->exited.remove(token);
  }
  static HRESULT STDMETHODCALLTYPE create_controller(Environment*, HWND parent,
                                                     ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
    wchar_t class_name[256] = L"";
    ::GetClassNameW(parent, class_name, 256);
    record({{"event", "create-controller"}, {"parent-class", narrow(class_name)}});
    g_host_window = parent;
    if (done == nullptr) return E_INVALIDARG;
    done->lpVtbl->AddRef(done);
    if (g_failing_controllers > 0) {
      --g_failing_controllers;
      later([done] {
        done->lpVtbl->Invoke(done, HRESULT_FROM_WIN32(ERROR_INVALID_STATE), nullptr);
        done->lpVtbl->Release(done);
      });
      return S_OK;
    }
    later([done, parent] {
      auto* controller = make<Controller>();
      controller->view_window = create_view_window(parent);
      g_controller = controller;
      done->lpVtbl->Invoke(done, S_OK, reinterpret_cast<ICoreWebView2Controller*>(controller));
      done->lpVtbl->Release(done);
    });
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE version(Environment*, LPWSTR* out) {
    *out = co_string(L"138.0.3351.48");
    return S_OK;
  }
  static const ICoreWebView2Environment5Vtbl* table() {
    static ICoreWebView2Environment5Vtbl t = [] {
      ICoreWebView2Environment5Vtbl v;
      unknown_slots<Environment>(v);
      SLOT(v, CreateCoreWebView2Controller, &create_controller);
      SLOT(v, add_BrowserProcessExited, &add_exited);
      SLOT(v, remove_BrowserProcessExited, &remove_exited);
      SLOT(v, get_BrowserVersionString, &version);
      return v;
    }();
    return &t;
  }
};

// ---------------------------------------------------------------- the test's orders

void run_order(const nlohmann::json& order) {
  const std::string what = order.value("do", "");
  WebView* view = g_controller != nullptr ? g_controller->view : nullptr;
  if (view == nullptr) {
    record({{"event", "order-refused"}, {"do", what}, {"why", "no web view yet"}});
    return;
  }
  if (what == "message" || what == "frame-message") {
    auto* args = make<MessageArgs>();
    args->source = widen(order.value("source", ""));
    args->text = widen(order.value("text", ""));
    // Long arguments are made here: a command line holds 32767 characters.
    if (const auto length = order.value("args-string-length", std::size_t{0}); length > 0) {
      args->text.reserve(args->text.size() + length + 2);
      args->text += L'"';
      args->text.append(length, L'a');
      args->text += L'"';
    }
    if (const auto length = order.value("args-letters", std::size_t{0}); length > 0) args->text.append(length, L'a');
    auto* event_args = reinterpret_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args);
    // The runtime has the message in memory once it is delivered (this
    // text); what the host's handling adds on top is its own.
    PROCESS_MEMORY_COUNTERS before{};
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &before, sizeof before);
    if (what == "message") {
      view->messages.raise(view->as_view(), event_args);
      PROCESS_MEMORY_COUNTERS after{};
      ::GetProcessMemoryInfo(::GetCurrentProcess(), &after, sizeof after);
      record({{"event", "message-memory"}, {"text-bytes", args->text.size() * sizeof(wchar_t)},
              {"peak-growth", after.PeakWorkingSetSize > before.WorkingSetSize
                                  ? after.PeakWorkingSetSize - before.WorkingSetSize : 0}});
    } else {
      auto it = view->frames.find(order.value("frame", ""));
      if (it != view->frames.end() && !it->second->destroyed) {
        it->second->messages.raise(reinterpret_cast<ICoreWebView2Frame*>(it->second), event_args);
      }
    }
    release<MessageArgs>(args);
  } else if (what == "frame-created") {
    auto* frame = make<Frame>();
    frame->name = order.value("frame", "");
    view->frames[frame->name] = frame;
    auto* args = make<FrameCreatedArgs>();
    args->frame = frame;
    view->frames_created.raise(view->as_view(), reinterpret_cast<ICoreWebView2FrameCreatedEventArgs*>(args));
    release<FrameCreatedArgs>(args);
  } else if (what == "frame-destroyed") {
    auto it = view->frames.find(order.value("frame", ""));
    if (it != view->frames.end()) {
      it->second->destroyed = true;
      it->second->destroyed_handlers.raise(reinterpret_cast<ICoreWebView2Frame*>(it->second), nullptr);
    }
  } else if (what == "process-failed") {
    const auto kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(order.value("kind", 0));
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE && order.contains("repeat-ms")) {
      view->unresponsive = true;
      view->answers_after_reload = order.value("answers-after-reload", false);
      g_unresponsive = view;
      ::SetTimer(control_window(), kUnresponsiveTimer, order.value("repeat-ms", 1000u), report_unresponsive);
      // A busy renderer answers again by itself after a while.
      if (const auto busy = order.value("answers-after-ms", 0u); busy > 0) {
        ::SetTimer(control_window(), kBusyTimer, busy, [](HWND window, UINT, UINT_PTR, DWORD) {
          ::KillTimer(window, kBusyTimer);
          if (g_unresponsive != nullptr) stop_unresponsive_reports(g_unresponsive);
        });
      }
    }
    // Nothing else happens: a renderer that ended leaves its frames (or the
    // page) on an error page and the runtime reloads nothing by itself
    // (COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED, ..._RENDER_PROCESS_EXITED).
    raise_process_failed(view, kind);
    // The browser's processes are gone some time after it reports its end
    // (ICoreWebView2Environment5::add_BrowserProcessExited); only then is the
    // user data folder free for a new environment.
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED && g_environment != nullptr) {
      g_failing_controllers = order.value("controllers-refused-after", 0);
      if (const auto after = order.value("exits-after-ms", 0); after >= 0) {
        ::SetTimer(control_window(), kBrowserExitTimer, static_cast<UINT>(after), [](HWND window, UINT, UINT_PTR, DWORD) {
          ::KillTimer(window, kBrowserExitTimer);
          record({{"event", "browser-exited"}});
          g_environment->exited.raise(reinterpret_cast<ICoreWebView2Environment*>(g_environment),
                                      static_cast<ICoreWebView2BrowserProcessExitedEventArgs*>(nullptr));
        });
      }
    }
  } else if (what == "navigation-failed") {
    view->complete(view->navigation, FALSE,
                   static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(order.value("status", 0)), 0);
  } else if (what == "new-window") {
    // "repeat": one click handler asking again and again. Whether the
    // runtime still calls the later requests the user's the reference does
    // not say; the double does.
    for (int i = 0, n = order.value("repeat", 1); i < n; ++i) {
      auto* args = make<NewWindowArgs>();
      args->uri = widen(order.value("uri", ""));
      args->source = widen(order.value("source", ""));
      args->user = order.value("user", false) ? TRUE : FALSE;
      view->new_windows.raise(view->as_view(), reinterpret_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args));
      // Unhandled, the runtime would open a window of its own.
      record({{"event", "new-window"}, {"handled", args->handled != FALSE}, {"new-window-set", args->new_window_set}});
      release<NewWindowArgs>(args);
    }
  } else if (what == "permission") {
    auto* args = make<PermissionArgs>();
    // The origin of the content that asks, not its address
    // (ICoreWebView2PermissionRequestedEventArgs::get_Uri).
    args->uri = origin_of(widen(order.value("uri", "")));
    args->kind = static_cast<COREWEBVIEW2_PERMISSION_KIND>(order.value("kind", 0));
    view->permissions.raise(view->as_view(), reinterpret_cast<ICoreWebView2PermissionRequestedEventArgs*>(args));
    record({{"event", "permission"}, {"state", static_cast<int>(args->state)},
            {"saved-in-profile", args->state != COREWEBVIEW2_PERMISSION_STATE_DEFAULT && args->saves_in_profile}});
    release<PermissionArgs>(args);
  } else if (what == "key") {
    auto* args = make<KeyArgs>();
    args->kind = static_cast<COREWEBVIEW2_KEY_EVENT_KIND>(order.value("kind", 0));
    args->key = order.value("key", 0u);
    args->repeat = order.value("repeat", false);
    args->browser_key = view->settings->browser_keys;
    // The modifiers held, as the host reads them (GetKeyState).
    BYTE keys[256] = {};
    ::GetKeyboardState(keys);
    const BYTE held = 0x80;
    keys[VK_CONTROL] = order.value("ctrl", false) ? held : 0;
    keys[VK_SHIFT] = order.value("shift", false) ? held : 0;
    ::SetKeyboardState(keys);
    g_controller->keys.raise(reinterpret_cast<ICoreWebView2Controller*>(g_controller),
                             reinterpret_cast<ICoreWebView2AcceleratorKeyPressedEventArgs*>(args));
    // Not handled, the key goes on to the page, which this double does not run.
    keys[VK_CONTROL] = keys[VK_SHIFT] = 0;
    ::SetKeyboardState(keys);
    record({{"event", "key"}, {"key", args->key}, {"handled", args->handled != FALSE},
            {"browser-acts", args->handled == FALSE && args->browser_key != FALSE}});
    release<KeyArgs>(args);
  } else if (what == "menus") {
    // The process's open popup menus (class #32768), which a test cannot
    // tell apart on the X server; "close" ends the menu loop as Escape would.
    int open = 0;
    ::EnumWindows(
        [](HWND window, LPARAM count) -> BOOL {
          DWORD process = 0;
          ::GetWindowThreadProcessId(window, &process);
          wchar_t class_name[16] = L"";
          ::GetClassNameW(window, class_name, 16);
          if (process == ::GetCurrentProcessId() && ::IsWindowVisible(window) &&
              std::wstring_view(class_name) == L"#32768") {
            ++*reinterpret_cast<int*>(count);
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&open));
    record({{"event", "menus"}, {"open", open}});
    if (order.value("close", false)) ::EndMenu();
  } else if (what == "drag-region-right-click") {
    // A drag region is the window's title bar, whose right click shows the
    // system menu, only while non-client regions are enabled for the document
    // (ICoreWebView2Settings9::IsNonClientRegionSupportEnabled).
    HWND root = g_controller->view_window != nullptr ? ::GetAncestor(g_controller->view_window, GA_ROOT) : nullptr;
    if (view->drag_regions && root != nullptr) {
      const POINT at{order.value("x", 0), order.value("y", 0)};
      // The menu's own loop runs after this order is done; the item chosen
      // goes to the window as the system menu's commands do.
      later([root, at] {
        const UINT chosen = ::TrackPopupMenu(::GetSystemMenu(root, FALSE), TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x,
                                             at.y, 0, root, nullptr);
        if (chosen != 0) ::PostMessageW(root, WM_SYSCOMMAND, chosen, MAKELPARAM(at.x, at.y));
      });
    }
    record({{"event", "drag-region-right-click"}, {"menu", view->drag_regions && root != nullptr}});
  } else if (what == "drag-region-double-click") {
    // A double click on a drag region maximises or restores the window while
    // non-client regions are enabled for the document (ICoreWebView2Settings9).
    HWND root = g_controller->view_window != nullptr ? ::GetAncestor(g_controller->view_window, GA_ROOT) : nullptr;
    if (view->drag_regions && root != nullptr) {
      ::PostMessageW(root, WM_SYSCOMMAND, ::IsZoomed(root) ? SC_RESTORE : SC_MAXIMIZE, 0);
    }
    record({{"event", "drag-region-double-click"}, {"acted", view->drag_regions && root != nullptr}});
  } else if (what == "hit-test") {
    const POINT at{order.value("x", 0), order.value("y", 0)};
    HWND found = ::WindowFromPoint(at);
    HWND root = g_controller->view_window != nullptr ? ::GetAncestor(g_controller->view_window, GA_ROOT) : nullptr;
    wchar_t class_name[256] = L"", text[256] = L"";
    if (found != nullptr) {
      ::GetClassNameW(found, class_name, 256);
      ::GetWindowTextW(found, text, 256);
    }
    const LPARAM point = MAKELPARAM(at.x, at.y);
    record({{"event", "hit-test"},
            {"class", narrow(class_name)},
            {"text", narrow(text)},
            {"answer", found != nullptr ? static_cast<int>(::SendMessageW(found, WM_NCHITTEST, 0, point)) : 0},
            {"window-answer", root != nullptr ? static_cast<int>(::SendMessageW(root, WM_NCHITTEST, 0, point)) : 0}});
  } else if (what == "child-windows") {
    // The host's own child windows beside the page, where a test cannot
    // see them from the X server.
    nlohmann::json windows = nlohmann::json::array();
    HWND parent = g_host_window;
    if (parent != nullptr) {
      ::EnumChildWindows(
          parent,
          [](HWND child, LPARAM out) -> BOOL {
            wchar_t class_name[256] = L"", text[256] = L"";
            ::GetClassNameW(child, class_name, 256);
            ::GetWindowTextW(child, text, 256);
            RECT rect{};
            ::GetWindowRect(child, &rect);
            reinterpret_cast<nlohmann::json*>(out)->push_back(
                {{"class", narrow(class_name)}, {"text", narrow(text)}, {"visible", ::IsWindowVisible(child) != FALSE},
                 {"rect", {rect.left, rect.top, rect.right, rect.bottom}}});
            return TRUE;
          },
          reinterpret_cast<LPARAM>(&windows));
    }
    record({{"event", "child-windows"}, {"windows", windows}});
  } else if (what == "script-dialog") {
    auto* args = make<DialogArgs>();
    args->uri = widen(order.value("uri", ""));
    args->kind = static_cast<COREWEBVIEW2_SCRIPT_DIALOG_KIND>(order.value("kind", 0));
    args->message = widen(order.value("message", ""));
    args->default_text = widen(order.value("default", ""));
    if (view->settings->default_script_dialogs) {
      // The event is raised only when the runtime's own dialogs are off
      // (ICoreWebView2::add_ScriptDialogOpening); otherwise the runtime
      // shows its own, titled with the top-level document's address.
      record({{"event", "runtime-dialog"}, {"uri", narrow(args->uri.c_str())}, {"kind", static_cast<int>(args->kind)}});
    } else {
      view->script_dialogs.raise(view->as_view(), reinterpret_cast<ICoreWebView2ScriptDialogOpeningEventArgs*>(args));
      if (!args->deferred) record_dialog_answer(args);
    }
    release<DialogArgs>(args);
  } else if (what == "dialogs") {
    // The dialog boxes of the process, with the texts of their controls,
    // which a test cannot read from the X server.
    nlohmann::json boxes = nlohmann::json::array();
    ::EnumWindows(
        [](HWND window, LPARAM out) -> BOOL {
          DWORD process = 0;
          ::GetWindowThreadProcessId(window, &process);
          wchar_t class_name[64] = L"";
          ::GetClassNameW(window, class_name, 64);
          if (process != ::GetCurrentProcessId() || !::IsWindowVisible(window) ||
              std::wstring_view(class_name) != L"#32770") {
            return TRUE;
          }
          wchar_t title[256] = L"";
          ::GetWindowTextW(window, title, 256);
          nlohmann::json controls = nlohmann::json::array();
          for (HWND child = ::GetWindow(window, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
            if (!::IsWindowVisible(child)) continue;
            std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(child)) + 1, L'\0');
            text.resize(static_cast<std::size_t>(::GetWindowTextW(child, text.data(), static_cast<int>(text.size()))));
            wchar_t child_class[64] = L"";
            ::GetClassNameW(child, child_class, 64);
            controls.push_back({{"class", narrow(child_class)}, {"text", narrow(text.c_str())}});
          }
          reinterpret_cast<nlohmann::json*>(out)->push_back(
              {{"title", narrow(title)}, {"controls", controls}, {"owner", ::GetWindow(window, GW_OWNER) != nullptr}});
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&boxes));
    record({{"event", "dialogs"}, {"dialogs", boxes}});
  } else if (what == "page-navigates") {
    Outcome outcome;
    if (const auto it = order.find("outcome"); it != order.end() && it->is_object()) {
      outcome.success = it->value("success", true) ? TRUE : FALSE;
      outcome.status = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(it->value("status", 0));
      outcome.http = it->value("http", 200);
      outcome.download = it->value("download", false);
      outcome.download_order = it->value("download-order", "end-first");
      outcome.commits = it->value("commits", true);
      outcome.stalls = it->value("stalls", false);
    }
    outcome.redirects_to = widen(order.value("redirects-to", ""));
    // A script's navigation names the top-level document as its initiator
    // unless a frame made it (LaunchingExternalUriScheme's InitiatingOrigin).
    const std::wstring origin = order.contains("origin") ? widen(order.value("origin", "")) : origin_of(view->source);
    // Back and forward (the mouse's Back button, Alt+Left) are the user's
    // own navigations and say so in NavigationKind
    // (ICoreWebView2NavigationStartingEventArgs::get_IsUserInitiated, ...Args3).
    if (order.value("history", false)) view->next_kind = COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD;
    view->navigation_to(widen(order.value("uri", "")), order.value("user", false) || order.value("history", false), true,
                        order.value("redirect", false),
                        outcome, order.value("external", false), origin, order.value("frame", false));
  } else if (what == "error-pages") {
    view->error_pages_keep_address = order.value("address", "failed") == "unchanged";
  } else if (what == "settings-read-at") {
    view->regions_read_at_start = order.value("when", "commit") == "start";
  } else if (what == "download") {
    // A link with a download attribute starts its download without any
    // navigation event (WebView2Feedback: "Missing Navigation Events in
    // WebView2 for certain elements").
    view->start_download(widen(order.value("uri", "")));
  } else if (what == "click-builtin") {
    // A link's own navigation is the user's (NavigationStarting's
    // IsUserInitiated); whether a script's navigation inside a click
    // handler counts too the reference leaves open, and the double says no.
    const std::string target = order.value("target", "");
    const std::string& html = view->builtin_html;
    const bool link = html.find("href=\"" + target + "\"") != std::string::npos;
    const bool scripted = !link && html.find("\"" + target + "\"") != std::string::npos;
    if (view->source != L"about:blank" || (!link && !scripted)) {
      record({{"event", "order-refused"}, {"do", what}, {"why", "no such control on a built-in page"}});
      return;
    }
    view->navigation_to(widen(target), link, true);
  } else {
    record({{"event", "order-refused"}, {"do", what}, {"why", "unknown order"}});
    return;
  }
  // What a page does at once after, before any queued work of the runtime
  // (a document the host asked for has not committed yet).
  if (const auto then = order.find("then"); then != order.end() && then->is_object()) run_order(*then);
  record({{"event", "done"}, {"do", what}});
}

LRESULT CALLBACK control_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kTaskMessage) {
    auto* task = reinterpret_cast<std::function<void()>*>(lparam);
    (*task)();
    delete task;
    return 0;
  }
  if (message == WM_COPYDATA) {
    const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (copy->dwData != kControlMark || copy->lpData == nullptr) return FALSE;
    std::string text(static_cast<const char*>(copy->lpData), copy->cbData);
    if (!text.empty() && text.back() == '\0') text.pop_back();
    const nlohmann::json order = nlohmann::json::parse(text, nullptr, false);
    if (!order.is_object()) return FALSE;
    // Run from the message loop, as the runtime's events are, not inside
    // the sender's SendMessage.
    later([order] { run_order(order); });
    return TRUE;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

HWND control_window() {
  static HWND window = [] {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = control_proc;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = kControlClass;
    ::RegisterClassW(&window_class);
    return ::CreateWindowExW(0, kControlClass, L"control", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             ::GetModuleHandleW(nullptr), nullptr);
  }();
  return window;
}

}  // namespace

// What Microsoft's loader calls on the runtime it found.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    BOOL check_running_instance, int runtime_type, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  wchar_t folder_variable[MAX_PATH] = L"";
  const DWORD has_variable =
      ::GetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", folder_variable, MAX_PATH);
  record({{"event", "environment"},
          {"check-running-instance", check_running_instance != FALSE},
          {"runtime-type", runtime_type},
          {"user-data-folder", narrow(user_data_folder)},
          {"options", options != nullptr},
          {"thread", ::GetCurrentThreadId()},
          {"browser-folder-variable", has_variable != 0 ? nlohmann::json(narrow(folder_variable)) : nlohmann::json()}});
  if (done == nullptr) return E_INVALIDARG;
  // The loader frees this DLL once the call returns; the objects handed out
  // and the control window live in it, so it stays loaded for good.
  HMODULE self = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&CreateWebViewEnvironmentWithOptionsInternal), &self);
  control_window();
  done->lpVtbl->AddRef(done);
  later([done] {
    auto* environment = make<Environment>();
    g_environment = environment;
    done->lpVtbl->Invoke(done, S_OK, reinterpret_cast<ICoreWebView2Environment*>(environment));
    done->lpVtbl->Release(done);
  });
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }
