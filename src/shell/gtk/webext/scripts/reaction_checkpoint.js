// The engine runs a document's promise reactions when a call of its own into
// script returns, never when the extension's does: a promise the extension
// settles would otherwise wait for the document's next task, behind a layout
// or a paint. Dispatching an event here is such a call; this world's
// EventTarget is out of page scripts' reach.
(function () {
  var target = new EventTarget();
  var event = new Event("checkpoint");
  target.addEventListener("checkpoint", function () {});
  return function () { target.dispatchEvent(event); };
})()
