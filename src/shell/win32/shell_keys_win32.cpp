/*
 * Maps a virtual key, with the Ctrl and Shift state at the time of the call, to a shell command,
 * or to nothing so the caller can leave the key alone.
 */
#include "shell/win32/shell_keys_win32.h"

namespace quorin::win32 {

std::optional<ShellKey> shell_key_of(UINT virtual_key) {
  const bool ctrl = (::GetKeyState(VK_CONTROL) & 0x8000) != 0;
  const bool shift = (::GetKeyState(VK_SHIFT) & 0x8000) != 0;
  // Ctrl+F5 misses this test and ends in the switch's default, so it is no shell key.
  if (virtual_key == VK_F5 && !ctrl) return ShellKey::Reload;
  if (virtual_key == VK_F12) return ShellKey::DevTools;
  if (!ctrl) return std::nullopt;
  switch (virtual_key) {
    case 'R': return ShellKey::Reload;
    case 'P': return shift ? std::nullopt : std::optional(ShellKey::Print);
    case 'I': return shift ? std::optional(ShellKey::DevTools) : std::nullopt;
    case VK_OEM_PLUS:
    case VK_ADD: return ShellKey::ZoomIn;
    case VK_OEM_MINUS:
    case VK_SUBTRACT: return ShellKey::ZoomOut;
    case '0':
    case VK_NUMPAD0: return ShellKey::ZoomReset;
    default: return std::nullopt;
  }
}

}  // namespace quorin::win32
