#pragma once
// The timers on the page host's window. Its parts set them on the same
// window, where one id is one timer: setting an id that another part uses
// would silently replace that part's timer.
#include <windows.h>

namespace quorin::win32 {

enum HostTimer : UINT_PTR {
  kRetryTimer = 0x5157,        // the offline page's next retry
  kReplaceTimer = 0x5158,      // a new view, made from the loop
  kPaintTimer = 0x5159,        // the first paint's bound
  kBrowserExitTimer = 0x515A,  // the bound on the browser's processes ending
  kReloadTimer = 0x515B,       // a reload, made from the loop
  kDialogTimer = 0x515C,       // the next script dialog, shown from the loop
  kEndWaitTimer = 0x515D,      // a held download's wait for its navigation's end
};

}  // namespace quorin::win32
