// Runs in the isolated world of every document; `chosen(folder)`. A click on a
// file input, the user's own or one a script makes on a user's gesture, comes
// right before the engine asks for the chooser, so the desktop process knows
// what kind of chooser the next request wants.
(function (chosen) {
  "use strict";
  window.addEventListener("click", function (event) {
    const target = event.target;
    if (!(target instanceof HTMLInputElement) || target.type !== "file") return;
    chosen(target.hasAttribute("webkitdirectory"));
  }, true);
})
