#pragma once
// Strings the runtime returns through LPWSTR out-parameters are allocated in
// COM task memory and belong to the caller, who must free every one of them,
// including those of calls that failed halfway.
#include <windows.h>
#include <objbase.h>

#include <string>

#include "base/win_text.h"

namespace quorin::win32 {

// The text as UTF-8, the memory freed; empty for a null pointer.
inline std::string take_string(LPWSTR text) {
  std::string result = text != nullptr ? narrow(text) : std::string();
  if (text != nullptr) ::CoTaskMemFree(text);
  return result;
}

}  // namespace quorin::win32
