#pragma once
// The keys a desktop app of a web app answers, the same on both shells: none
// of a browser's own (find, save, view source, history keys), which the
// engines would otherwise act on. Each shell names the key that was pressed;
// this says who acts on it.
namespace quorin {

enum class ShellKey {
  Reload,       // F5, Ctrl+R
  Print,        // Ctrl+P
  ZoomIn,       // Ctrl+Plus, Ctrl+=
  ZoomOut,      // Ctrl+Minus
  ZoomReset,    // Ctrl+0
  DevTools,     // F12, Ctrl+Shift+I
  BrowserOnly,  // any other key a browser answers: Ctrl+F, F3, Ctrl+S, Ctrl+U, Alt+Left, ...
};

struct KeyContext {
  bool zoom_keys = false;  // the window's zoom keys are configured on
  bool devtools = false;   // the developer tools are on for this build or window
  // The window shows the app's own page with its own title bar: its keys are
  // the app's, and a reload would lose the user's unsaved input.
  bool app_page_with_title_bar = false;
  // The top-level document may use the window's commands.
  bool admitted = false;
};

enum class KeyAction {
  Page,    // the page's own key: neither the engine nor the shell acts on it
  Engine,  // the engine acts as it does by itself (zoom, developer tools)
  Reload,  // the shell reloads: the strip's page, or the built-in page's retry
  Print,   // the shell prints the top-level document, as its print() would
};

KeyAction key_action(ShellKey key, const KeyContext& context);

}  // namespace quorin
