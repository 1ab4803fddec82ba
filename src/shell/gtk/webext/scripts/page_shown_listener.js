// Runs in the isolated world of every top-level document; `shown(address,
// title_bar)` once the document is parsed and drawn, and again when its load
// has ended if a title bar has appeared since. A title bar is a
// `--app-region: drag` element along the top edge, where one sits.
(function (shown) {
  "use strict";
  if (globalThis.__quorinPageShown) return;
  globalThis.__quorinPageShown = true;
  let reported = null;
  function titleBar() {
    for (const fraction of [0.1, 0.3, 0.5, 0.7, 0.9]) {
      for (const element of document.elementsFromPoint(innerWidth * fraction, 10)) {
        if (getComputedStyle(element).getPropertyValue("--app-region").trim() === "drag") return true;
      }
    }
    return false;
  }
  function report() {
    // After the engine has laid the document out; a timer, not a frame,
    // so that a window in the background reports too.
    setTimeout(function () {
      const found = titleBar();
      if (reported === true || found === reported) return;
      reported = found;
      shown(document.URL, found);
    }, 0);
  }
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", report, { once: true });
  } else {
    report();
  }
  window.addEventListener("load", report, { once: true });
})
