// Runs in the isolated world of every document; `link(address, href, in_place)`.
// It listens first (it is added before any page script runs) and only reports:
// what the click does stays the page's and the engine's affair. A link's
// address and target are read through this world's own prototypes, which the
// page cannot replace; `in_place` says the link navigates its own document
// (no target, or one that names this frame), not a new window or another frame.
(function (link) {
  "use strict";
  if (globalThis.__quorinLinkListener) return;
  globalThis.__quorinLinkListener = true;
  function targetOf(node) {
    if (node.hasAttribute("target")) return node.getAttribute("target");
    const base = document.querySelector("base[target]");
    return base ? base.getAttribute("target") : "";
  }
  window.addEventListener("click", function (event) {
    if (!event.isTrusted) return;
    for (const node of event.composedPath()) {
      if ((node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) && node.hasAttribute("href")) {
        const target = targetOf(node).toLowerCase();
        const inPlace = target === "" || target === "_self" || (window.top === window && (target === "_top" || target === "_parent"));
        link(document.URL, node.href, inPlace);
        return;
      }
    }
  }, true);
})
