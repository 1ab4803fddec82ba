#include "shell/shell_keys.h"

namespace quorin {

KeyAction key_action(ShellKey key, const KeyContext& context) {
  switch (key) {
    // Where the app is shown with its title bar the page decides; anywhere
    // else (a page under the strip, the built-in pages) a reload is the way
    // forward the user reaches for.
    case ShellKey::Reload: return context.app_page_with_title_bar ? KeyAction::Page : KeyAction::Reload;
    // As print() is: only the app's own documents.
    case ShellKey::Print: return context.admitted ? KeyAction::Print : KeyAction::Page;
    case ShellKey::ZoomIn:
    case ShellKey::ZoomOut:
    case ShellKey::ZoomReset: return context.zoom_keys ? KeyAction::Engine : KeyAction::Page;
    case ShellKey::DevTools: return context.devtools ? KeyAction::Engine : KeyAction::Page;
    case ShellKey::BrowserOnly: return KeyAction::Page;
  }
  return KeyAction::Page;
}

}  // namespace quorin
