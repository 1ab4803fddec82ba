#pragma once
// Interfaces of the WebView2 runtime that the host uses where the installed
// runtime has them. The reference asks hosts to find them with
// QueryInterface; a runtime older than one answers E_NOINTERFACE, and the
// host then does without, saying so once per process.
#include <windows.h>
#include <unknwn.h>

#include <set>
#include <string>
#include <string_view>

#include "base/log.h"

namespace quorin::win32 {

// Logs the first time only, for each interface name.
inline void note_missing_interface(std::string_view name, std::string_view consequence) {
  static std::set<std::string, std::less<>> noted;
  if (noted.contains(name)) return;
  noted.emplace(name);
  log_line("the WebView2 runtime has no " + std::string(name) + ": " + std::string(consequence));
}

// `object` as interface `T`, or null (and the note) when the runtime lacks it.
template <class T>
T* query_feature(IUnknown* object, const IID& iid, std::string_view name, std::string_view consequence) {
  T* out = nullptr;
  if (object == nullptr || FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(&out))) || out == nullptr) {
    note_missing_interface(name, consequence);
    return nullptr;
  }
  return out;
}

}  // namespace quorin::win32
