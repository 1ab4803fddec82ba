#pragma once
// Finding the installed WebView2 runtime through Microsoft's loader, and the
// dialog that tells the user when there is none.
#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace quorin::win32 {

// Shipped beside the executable; never searched for elsewhere.
inline constexpr std::wstring_view kWebView2LoaderDll = L"WebView2Loader.dll";
inline constexpr std::string_view kVersionExport = "GetAvailableCoreWebView2BrowserVersionString";

inline constexpr std::wstring_view kMissingRuntimeTitle = L"Error";
inline constexpr std::string_view kMissingRuntimeSummary = "Could not find the WebView2 Runtime";

// Run before the first window is created. When no runtime can be found
// through the loader beside the executable, shows the missing-runtime dialog
// and, once it is dismissed, fails with the reason. Its own translation unit
// and library, so a test program of the window shell can stand in for it.
Result<void> require_webview2_runtime();

// The version of the installed runtime, or why there is none: the loader DLL
// missing or unloadable, its entry point missing, or the loader finding no
// runtime.
Result<std::wstring> installed_webview2_runtime(const std::wstring& loader_path);

// The dialog's text, with `download_url` as its hyperlink.
std::wstring missing_runtime_text(std::wstring_view download_url);

// The modal task dialog titled "Error" with the error icon; a click on the
// link opens `download_url` in the default browser. Returns once dismissed.
void show_missing_runtime_dialog(std::wstring_view download_url);

// Its sibling for a runtime too old for the host: the same dialog, saying
// that `product` needs a newer runtime.
inline constexpr std::string_view kOutdatedRuntimeSummary = "needs a newer WebView2 runtime";
std::wstring outdated_runtime_text(std::wstring_view product, std::wstring_view download_url);
void show_outdated_runtime_dialog(std::wstring_view product, std::wstring_view download_url);

}  // namespace quorin::win32
