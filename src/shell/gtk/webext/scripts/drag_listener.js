// Runs in the isolated world of the top-level document; `drag(kind, address)`
// with `kinds` the drag kinds of bridge_messages.h by name (move, double
// click, window menu).
// A press alone does nothing, as on a native title bar: the window-manager move
// starts once the pointer has travelled past the platform's drag threshold with
// the button held, so the press of a double click is never swallowed by a move.
(function (drag, threshold, kinds) {
  "use strict";
  const MOVE = kinds.move, DOUBLE_CLICK = kinds.doubleClick, WINDOW_MENU = kinds.windowMenu;
  if (globalThis.__quorinDragListener) return;
  globalThis.__quorinDragListener = true;
  let press = null;  // screen position of a primary press that may become a move
  function regionOf(target) {
    if (!(target instanceof Element)) return "";
    return getComputedStyle(target).getPropertyValue("--app-region").trim();
  }
  window.addEventListener("mousedown", function (event) {
    if (!event.isTrusted || event.button !== 0) return;
    press = null;
    if (regionOf(event.target) !== "drag") return;
    event.preventDefault();
    if (event.detail === 2) {
      drag(DOUBLE_CLICK, document.URL);
    } else {
      press = { x: event.screenX, y: event.screenY };
    }
  }, true);
  window.addEventListener("mousemove", function (event) {
    if (!event.isTrusted || press === null) return;
    if ((event.buttons & 1) === 0) {
      press = null;
      return;
    }
    if (Math.abs(event.screenX - press.x) <= threshold && Math.abs(event.screenY - press.y) <= threshold) return;
    press = null;
    drag(MOVE, document.URL);
  }, true);
  window.addEventListener("mouseup", function (event) {
    if (event.isTrusted && event.button === 0) press = null;
  }, true);
  // A right click on the title bar opens the window menu, as on a native one.
  window.addEventListener("contextmenu", function (event) {
    if (!event.isTrusted || regionOf(event.target) !== "drag") return;
    event.preventDefault();
    drag(WINDOW_MENU, document.URL);
  }, true);
})
