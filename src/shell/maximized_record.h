#pragma once
// The shell's own record of a window's maximised state, which the page's
// toggle reads. Requests update it at once because window managers (X11's,
// and X11's under Wine) answer asynchronously; while a request is
// outstanding, reports that disagree with it are steps on the way and are not
// taken. Reports with no request outstanding (the user's double-click on a
// title bar, a keyboard shortcut, snapping) are taken as they come.
namespace quorin {

class MaximizedRecord {
 public:
  bool maximized() const { return maximized_; }
  // The shell asked the system to maximise or restore.
  void requested(bool maximized) {
    maximized_ = maximized;
    pending_ = true;
  }
  // The request needs no answer from the system (it is already so, or only
  // the restored size was changed).
  void settled() { pending_ = false; }
  // The system reports the window's state.
  void reported(bool maximized) {
    if (!pending_) {
      maximized_ = maximized;
    } else if (maximized == maximized_) {
      pending_ = false;
    }
  }
  // The window starts in this state, before any report.
  void start(bool maximized) { maximized_ = maximized; }

 private:
  bool maximized_ = false;
  bool pending_ = false;
};

}  // namespace quorin
