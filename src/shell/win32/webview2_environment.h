#pragma once
// The WebView2 environment: Microsoft's loader beside the executable, the
// system-installed runtime it finds, and the user-data folder.
#include <windows.h>

#include <filesystem>
#include <functional>

#include "WebView2.h"
#include "base/error.h"

namespace quorin::win32 {

inline constexpr std::string_view kCreateEnvironmentExport = "CreateCoreWebView2EnvironmentWithOptions";

// The runtime's user data (cookies, storage, caches) of the application
// `identifier`: %LOCALAPPDATA%\{identifier}. Never beside the executable,
// whose folder a per-user install shares with its updates and a per-machine
// install cannot write.
Result<std::filesystem::path> webview_user_data_folder(std::string_view identifier);

using EnvironmentReady = std::function<void(Result<ICoreWebView2Environment*>)>;

// Asks the loader for an environment on the installed runtime. `ready` runs
// later on this thread (the runtime calls back through the message loop),
// exactly once, unless this fails at once.
Result<void> create_webview_environment(const std::filesystem::path& user_data, EnvironmentReady ready);

}  // namespace quorin::win32
