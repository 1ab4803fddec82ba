// The engine runs a document's promise reactions when a call of its own into
// script returns, never when the extension's does: a promise the extension
// settles would otherwise wait for the document's next task, behind a layout
// or a paint. An event listener's call is the engine's own; this world's
// EventTarget is out of page scripts' reach. Both the dispatch and the
// listener are the engine's functions, so nothing here is hot script for its
// optimising compiler however many replies come.
(function () {
  var target = new EventTarget();
  var event = new Event("checkpoint");
  target.addEventListener("checkpoint", Boolean);
  return target.dispatchEvent.bind(target, event);
})()
