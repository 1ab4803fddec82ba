#pragma once
// Script dialogs of the page (alert, confirm, prompt, the leave-page
// question), drawn by the shell instead of the runtime and judged by the
// document that asked (rules in shell/page_dialogs.h).
#include <windows.h>

#include <deque>
#include <string>

#include "WebView2.h"
#include "shell/context.h"
#include "shell/page_dialogs.h"

namespace quorin::win32 {

class ScriptDialogs {
 public:
  ScriptDialogs(HWND window, const AppContext& context, std::string window_label);
  ~ScriptDialogs();
  ScriptDialogs(const ScriptDialogs&) = delete;
  ScriptDialogs& operator=(const ScriptDialogs&) = delete;

  // Switches the runtime's own dialogs off for `webview` and answers its
  // dialogs from now on.
  void attach(ICoreWebView2* webview);
  // A new top-level document: counts and stops start over.
  void document_changed() { gate_.reset(); }

 private:
  struct Pending;
  void opening(ICoreWebView2* webview, ICoreWebView2ScriptDialogOpeningEventArgs* args);
  void show_next();
  static void CALLBACK show_timer(HWND window, UINT, UINT_PTR, DWORD);

  HWND window_;
  const AppContext& context_;
  const std::string label_;
  dialogs::DialogGate gate_;
  std::deque<Pending*> pending_;
  bool showing_ = false;
};

}  // namespace quorin::win32
