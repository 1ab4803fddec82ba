#include "shell/win32/window_menu_win32.h"

#include <wrl/client.h>

#include "shell/win32/com_callback.h"

namespace quorin::win32 {

void watch_window_keys(ICoreWebView2Controller* controller, HWND window) {
  // Alt held makes a key an accelerator the runtime reports first
  // (ICoreWebView2Controller::add_AcceleratorKeyPressed); what it would do
  // with these two by itself is not documented, so the shell takes them.
  // The handler blocks the runtime's input while it runs: the window's
  // command is posted, never run inside it.
  Microsoft::WRL::ComPtr<ICoreWebView2AcceleratorKeyPressedEventHandler> handler;
  handler.Attach(make_callback<ICoreWebView2AcceleratorKeyPressedEventHandler>(
      IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
      [window](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) -> HRESULT {
        COREWEBVIEW2_KEY_EVENT_KIND kind{};
        UINT key = 0;
        if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key))) return S_OK;
        // The system's key-down carries Alt; a key repeated by holding it down
        // opens or closes nothing twice.
        COREWEBVIEW2_PHYSICAL_KEY_STATUS status{};
        const bool repeat = SUCCEEDED(args->get_PhysicalKeyStatus(&status)) && status.WasKeyDown;
        if (kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN || (key != VK_SPACE && key != VK_F4)) return S_OK;
        args->put_Handled(TRUE);
        if (repeat) return S_OK;
        if (key == VK_SPACE) {
          ::PostMessageW(window, WM_SYSCOMMAND, SC_KEYMENU, L' ');
        } else {
          ::PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        }
        return S_OK;
      }));
  EventRegistrationToken token{};
  controller->add_AcceleratorKeyPressed(handler.Get(), &token);
}

}  // namespace quorin::win32
