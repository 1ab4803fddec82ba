// Sends one WM_COPYDATA message to the window with the given class and title,
// as any process of the session could, and prints what the window answered.
//
//   copydata_sender CLASS TITLE DWDATA SIZE TEXT
//
// TEXT (UTF-8) is sent from a buffer that holds it, one NUL and 64 KiB of
// 'G', with cbData = SIZE: its length plus one is a well-formed payload, its
// length leaves the NUL out, less cuts the text, more sends the NUL and 'G's
// after it. The receiver must take only what was sent, up to a NUL.
// Exit status: 0 when the window was found, 2 when not, 3 on bad arguments.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr || argc != 6) return 3;
  HWND window = ::FindWindowW(argv[1], argv[2]);
  if (window == nullptr) return 2;
  const ULONG_PTR mark = std::wcstoull(argv[3], nullptr, 10);
  const DWORD size = static_cast<DWORD>(std::wcstoul(argv[4], nullptr, 10));
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, argv[5], -1, nullptr, 0, nullptr, nullptr);
  std::vector<char> buffer(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, argv[5], -1, buffer.data(), length, nullptr, nullptr);
  buffer.insert(buffer.end(), 64 * 1024, 'G');
  if (size > buffer.size()) return 3;
  COPYDATASTRUCT copy{};
  copy.dwData = mark;
  copy.cbData = size;
  copy.lpData = buffer.data();
  const LRESULT answer = ::SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
  std::printf("%lld\n", static_cast<long long>(answer));
  return 0;
}
