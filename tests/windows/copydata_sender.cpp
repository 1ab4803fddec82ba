// Sends one WM_COPYDATA message to the window with the given class and title,
// as any process of the session could, and prints what the window answered.
//
//   copydata_sender CLASS TITLE DWDATA SIZE TEXT [AFTER]
//
// TEXT (UTF-8) is sent from a buffer that holds it, one NUL, then AFTER and
// one more NUL when AFTER is given, then 'G's: 64 KiB of them, or as many as
// make the buffer SIZE bytes long. cbData is SIZE: TEXT's length plus one is
// a payload of the old form, its length leaves the NUL out, less cuts the
// text, more sends what follows the NUL. The receiver must take only what was
// sent.
// Exit status: 0 when the window was found, 2 when not, 3 on bad arguments.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<char> utf8(const wchar_t* text) {
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::vector<char> bytes(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), length, nullptr, nullptr);
  return bytes;  // with its NUL
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr || (argc != 6 && argc != 7)) return 3;
  HWND window = ::FindWindowW(argv[1], argv[2]);
  if (window == nullptr) return 2;
  const ULONG_PTR mark = std::wcstoull(argv[3], nullptr, 10);
  const DWORD size = static_cast<DWORD>(std::wcstoul(argv[4], nullptr, 10));
  std::vector<char> buffer = utf8(argv[5]);
  if (argc == 7) {
    const std::vector<char> after = utf8(argv[6]);
    buffer.insert(buffer.end(), after.begin(), after.end());
  }
  buffer.resize(std::max<std::size_t>(buffer.size() + 64 * 1024, size), 'G');
  COPYDATASTRUCT copy{};
  copy.dwData = mark;
  copy.cbData = size;
  copy.lpData = buffer.data();
  const LRESULT answer = ::SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
  std::printf("%lld\n", static_cast<long long>(answer));
  return 0;
}
