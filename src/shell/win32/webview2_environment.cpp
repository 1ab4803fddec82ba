/*
 * Works out where the browser keeps its data and starts the asynchronous creation of a WebView2
 * environment through a loader DLL found at run time. The caller gets the folder first and passes
 * it to the creation call, which loads the DLL, looks up its export and hands it a completion
 * handler. Errors before or during that call come back as the return value; later ones reach the
 * callback.
 */
#include "shell/win32/webview2_environment.h"

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#include <wrl/client.h>

#include "base/os.h"
#include "base/win_error.h"
#include "base/win_handle.h"
#include "base/win_text.h"
#include "shell/win32/com_callback.h"
#include "shell/win32/webview2_runtime.h"

namespace quorin::win32 {
namespace {

// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/webview2-idl#createcorewebview2environmentwithoptions
using CreateEnvironmentFunction = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_executable_folder, PCWSTR user_data_folder,
                                                           ICoreWebView2EnvironmentOptions* options,
                                                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// The loader stays loaded while the process runs: environments made through
// it call back into it.
HMODULE loader_module(const std::filesystem::path& path) {
  // Only a successful load is kept: after a failure the handle is still null, so the next call
  // tries again. Once loaded, `path` is no longer looked at.
  static unique_hmodule loader;
  if (!loader) loader.reset(::LoadLibraryExW(path.c_str(), nullptr, 0));
  return loader.get();
}

}  // namespace

Result<std::filesystem::path> webview_user_data_folder(std::string_view identifier) {
  PWSTR local = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &local);
  std::filesystem::path folder;
  if (SUCCEEDED(result) && local != nullptr) folder = std::filesystem::path(local) / widen(identifier);
  // The path above holds its own copy of the text, so the shell's buffer can be freed here, before
  // the failure return.
  if (local != nullptr) ::CoTaskMemFree(local);
  if (FAILED(result)) return fail("cannot find the local application data folder: " + hresult_message(result));
  return folder;
}

Result<void> create_webview_environment(const std::filesystem::path& user_data, EnvironmentReady ready) {
  auto executable = current_os_services().current_executable();
  if (!executable) return fail("cannot find the executable's folder: " + executable.error().message);
  const std::filesystem::path loader_path = executable->parent_path() / kWebView2LoaderDll;
  HMODULE loader = loader_module(loader_path);
  if (loader == nullptr) {
    return fail("cannot load " + narrow(loader_path.wstring()) + ": " +
                os_error_text(static_cast<int>(::GetLastError())));
  }
  // The export name is a string_view, which promises no terminating null; the temporary string
  // supplies one and lives until the lookup returns.
  const auto create = module_function<CreateEnvironmentFunction>(loader, std::string(kCreateEnvironmentExport).c_str());
  if (create == nullptr) return fail(narrow(loader_path.wstring()) + " has no " + std::string(kCreateEnvironmentExport));

  auto* handler = make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [ready](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
        if (FAILED(result) || environment == nullptr) {
          // A success code with a null environment is reported as E_POINTER, since its own message
          // would describe a success.
          ready(fail("cannot create the WebView2 environment: " + hresult_message(FAILED(result) ? result : E_POINTER)));
        } else {
          ready(environment);
        }
        return S_OK;
      });
  Microsoft::WRL::ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> owned;
  // Attach takes over the handler's first reference without adding one, so each return below
  // releases it.
  owned.Attach(handler);
  // No browser folder: the system-installed runtime, as the loader finds it.
  // WEBVIEW2_BROWSER_EXECUTABLE_FOLDER is left as the process inherited it.
  const HRESULT result = create(nullptr, user_data.c_str(), nullptr, handler);
  if (FAILED(result)) return fail("cannot create the WebView2 environment: " + hresult_message(result));
  return {};
}

}  // namespace quorin::win32
