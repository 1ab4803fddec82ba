// What every document tells the host before its own scripts run, for what
// the runtime does not say itself. The host judges each report by the
// document the runtime says sent it.
//
// print(). The runtime raises no event for window.print() and opens its print
// preview for whatever document asks. The document's own print lives on only
// in this closure, and is called when the host answers this document's
// request; a document outside the access table gets no answer and no print
// dialog. A page may replace or delete window.print (an app that prints its
// own way does); neither gives it the original back.
//
// The user's clicks and keys. The runtime counts a top-level navigation as
// the user's whichever frame the user clicked; a trusted click or key in the
// top-level document itself, which no page script can make, tells the host
// that the user acted there.
(function () {
  "use strict";
  var print = window.print;
  var webview = window.chrome && window.chrome.webview;
  var guard = function (replacement) {
    Object.defineProperty(window, "print", { value: replacement, writable: true, enumerable: true, configurable: true });
  };
  // A document that cannot reach the host cannot be admitted by it.
  if (!webview || typeof webview.postMessage !== "function" || typeof webview.addEventListener !== "function") {
    if (typeof print === "function") guard(function print() {});
    return;
  }
  var postMessage = webview.postMessage.bind(webview);
  var addListener = webview.addEventListener.bind(webview);
  var listen = window.addEventListener.bind(window);
  var stringify = JSON.stringify;
  var now = Date.now;

  var words = new Uint32Array(4);
  crypto.getRandomValues(words);
  var mark = "";
  for (var i = 0; i < words.length; i++) mark += ("0000000" + words[i].toString(16)).slice(-8);
  var ask = function (kind) { postMessage(stringify({ kind: kind, mark: mark }) + "\n"); };

  // Keys come in runs: one report in a while is enough.
  var reported = 0;
  var activation = function (event) {
    if (!event.isTrusted) return;
    var at = now();
    if (event.type === "keydown" && at - reported < 250) return;
    reported = at;
    ask("activation");
  };
  // Capturing on the window, registered before any script of the page: the
  // first listener of every click and key, which no page listener precedes.
  listen("click", activation, true);
  listen("keydown", activation, true);

  if (typeof print !== "function") return;
  var call = Function.prototype.call.bind(print);
  var self = window;
  var granted = "quorin:" + mark + "\n" + '{"print":true}';
  var asked = 0;
  addListener("message", function (event) {
    if (event.data !== granted || asked === 0) return;
    asked -= 1;
    call(self);
  });
  guard(function print() {
    asked += 1;
    ask("print");
  });
})();
