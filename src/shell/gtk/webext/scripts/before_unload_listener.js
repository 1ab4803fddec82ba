// Runs in the isolated world of every document; `tell(kind, before)`. Added
// before any page script, so it runs before the page's own listeners.
(function (tell, kinds) {
  "use strict";
  const kind = kinds.beforeUnload;
  window.addEventListener("beforeunload", function (event) {
    if (event.isTrusted) tell(kind, true);
  }, true);
})
