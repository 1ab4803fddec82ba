// The runtime lookup through Microsoft's loader and the dialog's text. Runs
// under Wine, which has no WebView2 runtime.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "base/win_text.h"
#include "shell/win32/webview2_runtime.h"

namespace quorin::win32 {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::wstring system_directory() {
  wchar_t buffer[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(buffer, MAX_PATH);
  return std::wstring(buffer, length);
}

TEST(MissingRuntimeDialog, TextWithTheDownloadLink) {
  EXPECT_EQ(missing_runtime_text(L"https://example.test/webview2"),
            L"Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it from "
            L"<A HREF=\"https://example.test/webview2\">https://example.test/webview2</A>\n\n"
            L"You may have it installed on another user account, but it is not available for this one.");
}

struct LookupCase {
  std::wstring loader;
  std::string reason;
};

// Every way of not finding a runtime is a failure with its own reason; none
// reaches past the loader's own answer.
TEST(InstalledRuntime, EachWayOfNotFindingOneHasItsReason) {
  const LookupCase cases[] = {
      {L"Z:\\nonexistent\\WebView2Loader.dll", "cannot load Z:\\nonexistent\\WebView2Loader.dll: "},
      // A DLL that loads but is not the loader.
      {system_directory() + L"\\kernel32.dll", " has no GetAvailableCoreWebView2BrowserVersionString: "},
      {widen(QUORIN_WEBVIEW2_LOADER), "no WebView2 runtime is installed: "},
  };
  for (const auto& c : cases) {
    auto runtime = installed_webview2_runtime(c.loader);
    ASSERT_FALSE(runtime) << narrow(c.loader);
    EXPECT_THAT(runtime.error().message, HasSubstr(c.reason));
    EXPECT_THAT(runtime.error().message, HasSubstr("(os error ")) << "the system's own reason follows";
  }
}

}  // namespace
}  // namespace quorin::win32
