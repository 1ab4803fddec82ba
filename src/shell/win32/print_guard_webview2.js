// print() of every document asks the host first. The runtime raises no event
// for window.print() and opens its print preview for whatever document asks,
// so the host adds this before each document's scripts run: the document's
// own print lives on only in this closure, and is called when the host,
// which judges the request by the document the runtime says sent it, answers
// this document's request. A document outside the access table gets no
// answer and no print dialog. A page may replace or delete window.print (an
// app that prints its own way does); neither gives it the original back.
(function () {
  "use strict";
  var print = window.print;
  if (typeof print !== "function") return;
  var webview = window.chrome && window.chrome.webview;
  var refuse = function print() {};
  var guard = function (replacement) {
    Object.defineProperty(window, "print", { value: replacement, writable: true, enumerable: true, configurable: true });
  };
  // A document that cannot reach the host cannot be admitted by it.
  if (!webview || typeof webview.postMessage !== "function" || typeof webview.addEventListener !== "function") {
    guard(refuse);
    return;
  }
  var postMessage = webview.postMessage.bind(webview);
  var addListener = webview.addEventListener.bind(webview);
  var stringify = JSON.stringify;
  var call = Function.prototype.call.bind(print);
  var self = window;

  var words = new Uint32Array(4);
  crypto.getRandomValues(words);
  var mark = "";
  for (var i = 0; i < words.length; i++) mark += ("0000000" + words[i].toString(16)).slice(-8);
  var granted = "quorin:" + mark + "\n" + '{"print":true}';
  var asked = 0;

  addListener("message", function (event) {
    if (event.data !== granted || asked === 0) return;
    asked -= 1;
    call(self);
  });
  guard(function print() {
    asked += 1;
    postMessage(stringify({ kind: "print", mark: mark }) + "\n");
  });
})();
