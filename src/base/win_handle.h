#pragma once
// The Windows handle kinds the program owns, as unique_handle aliases.
#include <windows.h>

#include "base/unique_handle.h"

namespace quorin {

struct KernelHandleTraits {
  static HANDLE invalid() noexcept { return nullptr; }
  static void close(HANDLE handle) noexcept { ::CloseHandle(handle); }
};
using unique_kernel_handle = unique_handle<HANDLE, KernelHandleTraits>;

struct WindowHandleTraits {
  static HWND invalid() noexcept { return nullptr; }
  static void close(HWND window) noexcept { ::DestroyWindow(window); }
};
using unique_hwnd = unique_handle<HWND, WindowHandleTraits>;

struct IconHandleTraits {
  static HICON invalid() noexcept { return nullptr; }
  static void close(HICON icon) noexcept { ::DestroyIcon(icon); }
};
using unique_hicon = unique_handle<HICON, IconHandleTraits>;

struct ModuleHandleTraits {
  static HMODULE invalid() noexcept { return nullptr; }
  static void close(HMODULE module) noexcept { ::FreeLibrary(module); }
};
using unique_hmodule = unique_handle<HMODULE, ModuleHandleTraits>;

// A DLL export as the function type it has. GetProcAddress returns a generic
// function pointer; going through void(*)() tells the compiler the cast is meant.
template <class Function>
Function module_function(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

}  // namespace quorin
