#pragma once
// A COM or Windows API failure as the program reports it.
#include <windows.h>

#include <string>

namespace quorin {

// The system's text for a Win32 error wrapped in an HRESULT (as os_error_text
// gives it), otherwise "HRESULT 0x8XXXXXXX".
std::string hresult_message(HRESULT result);

}  // namespace quorin
