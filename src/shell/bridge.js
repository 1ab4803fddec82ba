// QUORIN page-side bridge, put into every frame at document start.
// window.quorin.invoke(cmd, args) -> Promise settled with the host's one reply.
(function () {
  "use strict";
  if (window.quorin && window.quorin.__bridge) return;

  // The native entry point belongs to this frame's document; keep our own
  // reference and take it off the global object so page code sees one API.
  var post = window.__quorin_ipc;
  try { delete window.__quorin_ipc; } catch (e) { /* not configurable: leave it */ }

  var pending = new Map();

  function callbackId() {
    var id = new Uint32Array(1);
    do { crypto.getRandomValues(id); } while (id[0] === 0 || pending.has(id[0]));
    return id[0];
  }

  function toBytes(args) {
    if (args instanceof ArrayBuffer) return new Uint8Array(args.slice(0));
    if (ArrayBuffer.isView(args)) {
      return new Uint8Array(args.buffer.slice(args.byteOffset, args.byteOffset + args.byteLength));
    }
    if (Array.isArray(args)) return Uint8Array.from(args, function (v) { return Number(v) & 0xff; });
    return undefined;
  }

  function settle(replyText) {
    var reply;
    try { reply = JSON.parse(replyText); } catch (e) { reply = null; }
    if (!reply || typeof reply.id !== "number") return;
    var entry = pending.get(reply.id);
    if (!entry) return;
    pending.delete(entry.ok);
    pending.delete(entry.err);
    if (reply.id === entry.ok) entry.resolve(reply.value);
    else entry.reject(reply.value);
  }

  function send(message, bytes, done) {
    if (typeof post !== "function") return false;
    return post(JSON.stringify(message), bytes, done) === true;
  }

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var ok = callbackId();
      var entry = { ok: ok, err: 0, resolve: resolve, reject: reject };
      pending.set(ok, entry);
      entry.err = callbackId();
      pending.set(entry.err, entry);
      var bytes = toBytes(args);
      var message = { kind: "invoke", cmd: String(cmd), callback: ok, error: entry.err };
      if (bytes === undefined) message.payload = args === undefined ? {} : args;
      var sent = false;
      try {
        sent = send(message, bytes, function (replyText) {
          if (replyText === "") settle(JSON.stringify({ id: entry.err, value: "bridge reply lost" }));
          else settle(replyText);
        });
      } catch (e) {
        pending.delete(ok);
        pending.delete(entry.err);
        reject(String(e && e.message ? e.message : e));
        return;
      }
      if (!sent) {
        pending.delete(ok);
        pending.delete(entry.err);
        reject("the desktop bridge is not available in this frame");
      }
    });
  }

  // Window dragging by the page's own title bar: elements styled with
  // `app-region: drag` also carry the inherited custom property
  // `--app-region: drag`, which this engine keeps in the computed style.
  function regionOf(target) {
    if (!(target instanceof Element)) return "";
    return getComputedStyle(target).getPropertyValue("--app-region").trim();
  }
  if (window.top === window) {
    window.addEventListener("mousedown", function (event) {
      if (event.button !== 0 || regionOf(event.target) !== "drag") return;
      event.preventDefault();
      send({ kind: event.detail === 2 ? "drag-double-click" : "drag" }, undefined, function () {});
    }, true);
  }

  var api = Object.freeze({
    __bridge: true,
    invoke: invoke,
    app: Object.freeze({
      getVersion: function () { return invoke("plugin:app|version"); }
    })
  });
  Object.defineProperty(window, "quorin", { value: api, writable: false, configurable: false, enumerable: true });
})();
