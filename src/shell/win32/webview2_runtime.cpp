/*
 * Finds out whether a WebView2 runtime is installed by asking the loader DLL for its version, and
 * tells the user when that fails. require_webview2_runtime builds the loader's path, has
 * installed_webview2_runtime query it, and on failure shows a dialog before it returns the reason.
 * Each dialog's wording is built twice, once with link markup and once plain, and
 * show_runtime_dialog uses whichever form the system can display.
 */
#include "shell/win32/webview2_runtime.h"

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>

#include "base/os.h"
#include "base/win_error.h"
#include "base/win_handle.h"
#include "base/win_text.h"
#include "config/build_settings.h"

namespace quorin::win32 {
namespace {

// The loader's entry point, as its SDK documents it:
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/webview2-idl#getavailablecorewebview2browserversionstring
using VersionFunction = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_executable_folder, LPWSTR* version_info);
using TaskDialogIndirectFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// Split around the address, so that the marked-up text and the plain one share the same words.
constexpr std::wstring_view kTextBeforeLink = L"Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it from ";
constexpr std::wstring_view kTextAfterLink =
    L"\n\nYou may have it installed on another user account, but it is not available for this one.";

// The address serves as both target and visible text, and goes in unescaped. Only a task dialog
// with hyperlinks enabled reads this markup; a message box would show the tags, hence the separate
// plain texts.
std::wstring link_markup(std::wstring_view download_url) {
  std::wstring text = L"<A HREF=\"";
  text += download_url;
  text += L"\">";
  text += download_url;
  text += L"</A>";
  return text;
}

// Lives on the stack of show_runtime_dialog, which stays in the task dialog call for as long as
// the callback can run.
struct DialogData {
  std::wstring url;
};

HRESULT CALLBACK dialog_callback(HWND dialog, UINT notification, WPARAM, LPARAM, LONG_PTR reference) {
  if (notification == TDN_HYPERLINK_CLICKED) {
    // Opens the configured address, not whatever the link's markup says.
    const auto* data = reinterpret_cast<const DialogData*>(reference);
    ::ShellExecuteW(dialog, L"open", data->url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }
  // S_OK answers every notification; for a button click it lets the dialog close, where S_FALSE
  // would keep it open.
  return S_OK;
}

}  // namespace

Result<void> require_webview2_runtime() {
  auto executable = current_os_services().current_executable();
  if (!executable) return fail("cannot find the executable's folder: " + executable.error().message);
  // For C:\App\app.exe this gives C:\App\WebView2Loader.dll.
  const std::wstring loader = (executable->parent_path() / kWebView2LoaderDll).wstring();
  auto runtime = installed_webview2_runtime(loader);
  if (runtime) return {};
  // Any failure of the query leads to this one dialog, a missing loader DLL included; the precise
  // reason is only in the returned error.
  show_missing_runtime_dialog(widen(build::kWebView2DownloadUrl));
  return fail(std::string(kMissingRuntimeSummary) + ": " + runtime.error().message);
}

Result<std::wstring> installed_webview2_runtime(const std::wstring& loader_path) {
  // A full path and no search: a DLL of that name elsewhere is never taken.
  unique_hmodule loader(::LoadLibraryExW(loader_path.c_str(), nullptr, 0));
  if (!loader) {
    return fail("cannot load " + narrow(loader_path) + ": " + os_error_text(static_cast<int>(::GetLastError())));
  }
  const auto get_version = module_function<VersionFunction>(loader.get(), std::string(kVersionExport).c_str());
  if (get_version == nullptr) {
    return fail(narrow(loader_path) + " has no " + std::string(kVersionExport) + ": " +
                os_error_text(static_cast<int>(::GetLastError())));
  }
  LPWSTR version = nullptr;
  // A null folder asks for the runtime installed on the machine, not one at a fixed path.
  const HRESULT result = get_version(nullptr, &version);
  // Copied and freed before the result is checked, so that no return below leaks the loader's
  // string.
  std::wstring text = version != nullptr ? std::wstring(version) : std::wstring();
  if (version != nullptr) ::CoTaskMemFree(version);
  if (FAILED(result)) return fail("no WebView2 runtime is installed: " + hresult_message(result));
  // A call that succeeds without giving a version also counts as no runtime.
  if (text.empty()) return fail("no WebView2 runtime is installed");
  return text;
}

std::wstring missing_runtime_text(std::wstring_view download_url) {
  std::wstring text(kTextBeforeLink);
  text += link_markup(download_url);
  text += kTextAfterLink;
  return text;
}

namespace {

// The error task dialog with `text` (holding `download_url` as its link), or
// a plain message box with `plain` where there is no task dialog.
void show_runtime_dialog(std::wstring_view download_url, const std::wstring& text, const std::wstring& plain);

}  // namespace

// For the product "App" the text starts "App needs a newer WebView2 runtime." and ends with the
// link.
std::wstring outdated_runtime_text(std::wstring_view product, std::wstring_view download_url) {
  std::wstring text(product);
  text += L" ";
  text += widen(kOutdatedRuntimeSummary);
  text += L".\n\nUpdate it or download it from ";
  return text + link_markup(download_url);
}

// The plain text repeats the wording of outdated_runtime_text with a bare address; a change to one
// belongs in the other too.
void show_outdated_runtime_dialog(std::wstring_view product, std::wstring_view download_url) {
  std::wstring plain(product);
  plain += L" ";
  plain += widen(kOutdatedRuntimeSummary);
  plain += L".\n\nUpdate it or download it from ";
  plain += download_url;
  show_runtime_dialog(download_url, outdated_runtime_text(product, download_url), plain);
}

void show_missing_runtime_dialog(std::wstring_view download_url) {
  std::wstring plain(kTextBeforeLink);
  plain += download_url;
  plain += kTextAfterLink;
  show_runtime_dialog(download_url, missing_runtime_text(download_url), plain);
}

namespace {

void show_runtime_dialog(std::wstring_view download_url, const std::wstring& text, const std::wstring& plain) {
  DialogData data{std::wstring(download_url)};
  const std::wstring title(kMissingRuntimeTitle);

  // TaskDialogIndirect exists only in version 6 of the common controls, which
  // the application manifest selects; looked up at run time so that a
  // process without it still tells the user, in a plain message box.
  HMODULE controls = ::LoadLibraryW(L"comctl32.dll");
  // The pointer is valid only while the library stays loaded, so both paths free it after the
  // dialog call has returned.
  const auto task_dialog =
      controls != nullptr ? module_function<TaskDialogIndirectFunction>(controls, "TaskDialogIndirect") : nullptr;
  if (task_dialog != nullptr) {
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.dwFlags = TDF_ENABLE_HYPERLINKS;
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon = TD_ERROR_ICON;
    config.pszContent = text.c_str();
    config.pfCallback = dialog_callback;
    // Comes back to dialog_callback as its reference argument.
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(&data);
    // A task dialog that fails to appear falls through to the message box, so the user is told
    // either way.
    if (SUCCEEDED(task_dialog(&config, nullptr, nullptr, nullptr))) {
      ::FreeLibrary(controls);
      return;
    }
  }
  if (controls != nullptr) ::FreeLibrary(controls);
  ::MessageBoxW(nullptr, plain.c_str(), title.c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace

}  // namespace quorin::win32
