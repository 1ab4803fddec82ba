// The page's script dialogs on Windows. The runtime's own dialogs are off,
// so the shell draws every one: the app's own documents get a plain dialog
// titled with the product's name, every other document one whose main text
// names the asking origin, and what the gate answers without showing
// (a prompt of a document outside the app, a stopped page's dialogs) never
// reaches the screen.
//
// The runtime waits for a dialog's answer on the event's deferral. The
// dialog is not shown inside the event handler, where a modal loop would
// run the runtime's other events from within its own; a zero-delay timer
// shows it from the window's message loop, one at a time, and the answer
// completes the deferral.
#include "shell/win32/host_timers.h"
#include "shell/win32/webview2_dialogs.h"

#include <wrl/client.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/url/url.h"
#include "base/win_text.h"
#include "config/build_settings.h"
#include "shell/win32/com_callback.h"
#include "shell/win32/com_text.h"
#include "shell/win32/webview2_requests.h"

namespace quorin::win32 {
namespace {

using Microsoft::WRL::ComPtr;

constexpr wchar_t kDialogsProperty[] = L"quorin-script-dialogs";
// Enough of a page's message to read; a page cannot make the dialog huge.
constexpr std::size_t kShownMessageCharacters = 1000;
constexpr wchar_t kStopLabel[] = L"&Don\u2019t let this page show more dialogs";
constexpr wchar_t kLeaveQuestion[] = L"Changes you made may not be saved. Leave the page?";

enum Control : WORD { kHeading = 100, kMessage = 101, kEntry = 102, kStop = 103 };

dialogs::Kind kind_of(COREWEBVIEW2_SCRIPT_DIALOG_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM: return dialogs::Kind::Confirm;
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT: return dialogs::Kind::Prompt;
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD: return dialogs::Kind::BeforeUnload;
    default: return dialogs::Kind::Alert;
  }
}

std::string origin_of(const std::string& address) {
  auto parsed = url::parse(address);
  return parsed ? parsed->origin() : std::string();
}

// What the dialog shows and what the user answered.
struct DialogContent {
  dialogs::Kind kind = dialogs::Kind::Alert;
  std::wstring title, heading, message, text;
  bool offer_to_stop = false;
  bool stop = false;  // the user ticked the offer
};

// A dialog template in memory: DWORD-aligned records of WORDs.
class Template {
 public:
  Template(const std::wstring& title, short width, short height) {
    dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER);
    dword(0);
    count_at_ = words_.size();
    words_.push_back(0);
    shorts({0, 0, width, height});
    words_.push_back(0);  // no menu
    words_.push_back(0);  // the standard dialog class
    text(title);
    words_.push_back(9);
    text(L"MS Shell Dlg");
  }
  void item(WORD id, WORD atom, DWORD style, short x, short y, short width, short height,
            const std::wstring& label = {}) {
    if (words_.size() % 2 != 0) words_.push_back(0);
    dword(style | WS_CHILD | WS_VISIBLE);
    dword(0);
    shorts({x, y, width, height});
    words_.push_back(id);
    words_.push_back(0xFFFF);
    words_.push_back(atom);
    text(label);
    words_.push_back(0);  // no creation data
    ++words_[count_at_];
  }
  const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

 private:
  void dword(DWORD value) {
    words_.push_back(LOWORD(value));
    words_.push_back(HIWORD(value));
  }
  void shorts(std::initializer_list<short> values) {
    for (short value : values) words_.push_back(static_cast<WORD>(value));
  }
  void text(const std::wstring& value) {
    words_.insert(words_.end(), value.begin(), value.end());
    words_.push_back(0);
  }
  std::vector<WORD> words_;
  std::size_t count_at_ = 0;
};

constexpr WORD kButtonAtom = 0x0080, kEditAtom = 0x0081, kStaticAtom = 0x0082;

// Lines a text of this many characters takes at about 50 to a line.
short lines_for(const std::wstring& text, std::size_t per_line) {
  std::size_t lines = 0, run = 0;
  for (wchar_t c : text) {
    if (c == L'\n') {
      lines += 1 + run / per_line;
      run = 0;
    } else {
      ++run;
    }
  }
  lines += 1 + run / per_line;
  return static_cast<short>(std::min<std::size_t>(lines, 22));
}

INT_PTR CALLBACK dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* content = reinterpret_cast<DialogContent*>(::GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      content = reinterpret_cast<DialogContent*>(lparam);
      ::SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      // The page's texts are set as texts, never read as a template's.
      if (!content->heading.empty()) ::SetDlgItemTextW(dialog, kHeading, content->heading.c_str());
      ::SetDlgItemTextW(dialog, kMessage, content->message.c_str());
      if (HWND entry = ::GetDlgItem(dialog, kEntry)) {
        ::SetWindowTextW(entry, content->text.c_str());
        ::SendMessageW(entry, EM_SETSEL, 0, -1);
        ::SetFocus(entry);
      } else {
        ::SetFocus(::GetDlgItem(dialog, IDOK));
      }
      // Over the window it speaks in, not wherever the screen's middle is.
      if (HWND owner = ::GetWindow(dialog, GW_OWNER)) {
        RECT around{}, own{};
        ::GetWindowRect(owner, &around);
        ::GetWindowRect(dialog, &own);
        const int x = around.left + ((around.right - around.left) - (own.right - own.left)) / 2;
        const int y = around.top + ((around.bottom - around.top) - (own.bottom - own.top)) / 3;
        ::SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      ::SetForegroundWindow(dialog);
      return FALSE;
    }
    case WM_COMMAND: {
      const WORD id = LOWORD(wparam);
      if (id != IDOK && id != IDCANCEL) return FALSE;
      if (HWND entry = ::GetDlgItem(dialog, kEntry); entry != nullptr && id == IDOK) {
        std::wstring typed(static_cast<std::size_t>(::GetWindowTextLengthW(entry)) + 1, L'\0');
        typed.resize(static_cast<std::size_t>(::GetWindowTextW(entry, typed.data(), static_cast<int>(typed.size()))));
        content->text = std::move(typed);
      }
      content->stop = content->offer_to_stop && ::IsDlgButtonChecked(dialog, kStop) == BST_CHECKED;
      ::EndDialog(dialog, id);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// Shows the dialog modal to `owner`; true when the user answered OK (or Leave).
bool run_dialog(HWND owner, DialogContent& content) {
  constexpr short kWidth = 260, kMargin = 7, kInner = kWidth - 2 * kMargin;
  const bool leaving = content.kind == dialogs::Kind::BeforeUnload;
  short height = 0;
  short y = kMargin;
  std::vector<std::function<void(Template&)>> items;
  if (!content.heading.empty()) {
    const short h = static_cast<short>(9 * lines_for(content.heading, 48));
    items.push_back([y, h](Template& t) { t.item(kHeading, kStaticAtom, SS_LEFT | SS_NOPREFIX, kMargin, y, kInner, h); });
    y = static_cast<short>(y + h + 5);
  }
  const short message_height = static_cast<short>(9 * lines_for(content.message, 48));
  items.push_back([y, message_height](Template& t) {
    t.item(kMessage, kStaticAtom, SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL, kMargin, y, kInner, message_height);
  });
  y = static_cast<short>(y + message_height + 6);
  if (content.kind == dialogs::Kind::Prompt) {
    items.push_back([y](Template& t) {
      t.item(kEntry, kEditAtom, ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, kMargin, y, kInner, 13);
    });
    y = static_cast<short>(y + 13 + 6);
  }
  if (content.offer_to_stop) {
    items.push_back([y](Template& t) {
      t.item(kStop, kButtonAtom, BS_AUTOCHECKBOX | WS_TABSTOP, kMargin, y, kInner, 10, kStopLabel);
    });
    y = static_cast<short>(y + 10 + 6);
  }
  constexpr short kButtonWidth = 50, kButtonHeight = 14;
  const short right = kWidth - kMargin;
  if (content.kind == dialogs::Kind::Alert) {
    items.push_back([=](Template& t) {
      t.item(IDOK, kButtonAtom, BS_DEFPUSHBUTTON | WS_TABSTOP, right - kButtonWidth, y, kButtonWidth, kButtonHeight, L"OK");
    });
  } else {
    const wchar_t* yes = leaving ? L"&Leave" : L"OK";
    const wchar_t* no = leaving ? L"&Stay" : L"Cancel";
    items.push_back([=](Template& t) {
      t.item(IDCANCEL, kButtonAtom, BS_PUSHBUTTON | WS_TABSTOP, right - kButtonWidth, y, kButtonWidth, kButtonHeight, no);
      t.item(IDOK, kButtonAtom, BS_DEFPUSHBUTTON | WS_TABSTOP, right - 2 * kButtonWidth - 4, y, kButtonWidth,
             kButtonHeight, yes);
    });
  }
  height = static_cast<short>(y + kButtonHeight + kMargin);
  Template dialog(content.title, kWidth, height);
  for (auto& add : items) add(dialog);
  const INT_PTR result = ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), dialog.get(), owner, dialog_proc,
                                                   reinterpret_cast<LPARAM>(&content));
  return result == IDOK;
}

std::wstring shown_message(std::wstring message) {
  if (message.size() > kShownMessageCharacters) {
    message.resize(kShownMessageCharacters);
    message += L"\u2026";
  }
  return message;
}

}  // namespace

// A dialog the runtime waits for: its arguments and the deferral that
// ends the wait.
struct ScriptDialogs::Pending {
  ComPtr<ICoreWebView2ScriptDialogOpeningEventArgs> args;
  ComPtr<ICoreWebView2Deferral> deferral;
  dialogs::Kind kind;
  dialogs::Decision decision;
  std::string origin;

  // Unless the user said otherwise, a dialog is answered as cancelled.
  void answer(bool accepted, const std::wstring& text) {
    if (accepted) {
      if (kind == dialogs::Kind::Prompt) args->put_ResultText(text.c_str());
      args->Accept();
    }
    deferral->Complete();
  }
};

ScriptDialogs::ScriptDialogs(HWND window, const AppContext& context, std::string window_label)
    : window_(window), context_(context), label_(std::move(window_label)) {
  ::SetPropW(window_, kDialogsProperty, this);
}

ScriptDialogs::~ScriptDialogs() {
  ::KillTimer(window_, kDialogTimer);
  ::RemovePropW(window_, kDialogsProperty);
  // The runtime is not left waiting: leaving is never held up.
  for (Pending* pending : pending_) {
    pending->answer(pending->kind == dialogs::Kind::BeforeUnload, {});
    delete pending;
  }
}

void ScriptDialogs::attach(ICoreWebView2* webview) {
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(webview->get_Settings(&settings)) && settings) settings->put_AreDefaultScriptDialogsEnabled(FALSE);
  HWND window = window_;
  ComPtr<ICoreWebView2ScriptDialogOpeningEventHandler> handler;
  handler.Attach(make_callback<ICoreWebView2ScriptDialogOpeningEventHandler>(
      IID_ICoreWebView2ScriptDialogOpeningEventHandler,
      [window](ICoreWebView2* sender, ICoreWebView2ScriptDialogOpeningEventArgs* args) {
        auto* self = static_cast<ScriptDialogs*>(::GetPropW(window, kDialogsProperty));
        if (self != nullptr && sender != nullptr && args != nullptr) self->opening(sender, args);
        return S_OK;
      }));
  webview->add_ScriptDialogOpening(handler.Get(), nullptr);
}

void ScriptDialogs::opening(ICoreWebView2* webview, ICoreWebView2ScriptDialogOpeningEventArgs* args) {
  COREWEBVIEW2_SCRIPT_DIALOG_KIND runtime_kind = COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
  args->get_Kind(&runtime_kind);
  const dialogs::Kind kind = kind_of(runtime_kind);
  LPWSTR uri_text = nullptr;
  const bool known = SUCCEEDED(args->get_Uri(&uri_text));
  const std::string uri = take_string(uri_text);
  LPWSTR top_text = nullptr;
  webview->get_Source(&top_text);
  const std::string top = take_string(top_text);
  std::optional<dialogs::Source> source;
  const std::string origin = origin_of(uri);
  if (known && !uri.empty()) {
    // The runtime names the asking document, not its frame: a document of
    // another origin than the top-level one is an embedded page.
    source = dialogs::Source{origin, admits_window_commands(context_, label_, uri), origin != origin_of(top)};
  }
  const std::string named = origin.empty() ? std::string("a document the runtime does not name") : origin;
  const dialogs::Decision decision = gate_.decide(kind, source);
  if (decision.action == dialogs::Action::Cancel) {
    // Leaving is never held up by a page whose dialogs are not shown.
    if (kind == dialogs::Kind::BeforeUnload) args->Accept();
    log_line("answered a dialog from " + named + " as cancelled without showing it");
    return;
  }
  if (build::kDevBuild) {
    log_line(decision.action == dialogs::Action::Engine
                 ? "a dialog of the app from " + named
                 : "a dialog from " + named + ": " + decision.heading +
                       (decision.offer_to_stop ? " (offers to stop them)" : ""));
  }
  auto* pending = new Pending{args, nullptr, kind, decision, origin};
  if (FAILED(args->GetDeferral(&pending->deferral)) || !pending->deferral) {
    delete pending;
    return;
  }
  pending_.push_back(pending);
  if (!showing_) ::SetTimer(window_, kDialogTimer, 0, show_timer);
}

void CALLBACK ScriptDialogs::show_timer(HWND window, UINT, UINT_PTR, DWORD) {
  ::KillTimer(window, kDialogTimer);
  auto* self = static_cast<ScriptDialogs*>(::GetPropW(window, kDialogsProperty));
  if (self != nullptr) self->show_next();
}

void ScriptDialogs::show_next() {
  if (showing_ || pending_.empty()) return;
  Pending* pending = pending_.front();
  pending_.pop_front();
  DialogContent content;
  content.kind = pending->kind;
  const bool own = pending->decision.action == dialogs::Action::Engine;
  if (own) {
    content.title = widen(context_.config.product_name);
  } else {
    auto parsed = url::parse(pending->origin);
    content.title = parsed && parsed->host && !parsed->host->empty() ? widen(parsed->host_with_port())
                                                                     : std::wstring(L"Embedded page");
    content.heading = widen(pending->decision.heading);
  }
  LPWSTR message = nullptr;
  pending->args->get_Message(&message);
  content.message = shown_message(widen(take_string(message)));
  if (pending->kind == dialogs::Kind::BeforeUnload) content.message = kLeaveQuestion;
  if (pending->kind == dialogs::Kind::Prompt) {
    LPWSTR preset = nullptr;
    pending->args->get_DefaultText(&preset);
    content.text = widen(take_string(preset));
  }
  content.offer_to_stop = pending->decision.offer_to_stop;

  HWND window = window_;
  showing_ = true;
  const bool accepted = run_dialog(window, content);
  pending->answer(accepted, content.text);
  const std::string origin = pending->origin;
  delete pending;
  // The window, and this with it, may have gone while the dialog was open.
  if (::GetPropW(window, kDialogsProperty) != this) return;
  showing_ = false;
  if (content.stop) {
    gate_.stop(origin);
    log_line("stopped further dialogs from " + origin + " at the user's request");
    // Those already waiting are answered as the next ones will be.
    std::erase_if(pending_, [this, &origin](Pending* waiting) {
      if (waiting->origin != origin || gate_.decide(waiting->kind, dialogs::Source{origin, false, true}).action !=
                                           dialogs::Action::Cancel) {
        return false;
      }
      waiting->answer(waiting->kind == dialogs::Kind::BeforeUnload, {});
      delete waiting;
      return true;
    });
  }
  if (!pending_.empty()) ::SetTimer(window_, kDialogTimer, 0, show_timer);
}

}  // namespace quorin::win32
