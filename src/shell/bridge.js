// QUORIN page-side bridge. The shell evaluates this function in every document
// before the document's own scripts run and calls it with the native entry
// point made for that document; the entry point stays in this closure.
// window.quorin.invoke(cmd, args) -> Promise settled with the host's one reply.
(function (post) {
  "use strict";
  if (window.quorin && window.quorin.__bridge) return;

  // Taken now, before page scripts can replace them.
  var PromiseCtor = Promise;
  var parse = JSON.parse;
  var stringify = JSON.stringify;
  var isView = ArrayBuffer.isView;
  var isArray = Array.isArray;
  var U8 = Uint8Array;
  var from = Uint8Array.from;
  var defineProperty = Object.defineProperty;
  var freeze = Object.freeze;

  var nextId = 1;

  function toBytes(args) {
    if (args instanceof ArrayBuffer) return new U8(args.slice(0));
    if (isView(args)) return new U8(args.buffer.slice(args.byteOffset, args.byteOffset + args.byteLength));
    if (isArray(args)) return from.call(U8, args, function (v) { return Number(v) & 0xff; });
    return undefined;
  }

  function invoke(cmd, args) {
    return new PromiseCtor(function (resolve, reject) {
      var ok = nextId;
      var err = nextId + 1;
      nextId = nextId >= 0xfffffff0 ? 1 : nextId + 2;
      var payload;
      try {
        payload = toBytes(args);
        if (payload === undefined) {
          // No arguments travel as "": the host reads it as an empty object.
          payload = args === undefined ? "" : stringify(args);
          if (typeof payload !== "string") payload = "";
        }
      } catch (e) {
        reject(String(e && e.message ? e.message : e));
        return;
      }
      var refused = post(String(cmd), payload, ok, err, function (replyText) {
        var reply = null;
        try { reply = parse(replyText); } catch (e) { reply = null; }
        if (reply && reply.id === ok) resolve(reply.value);
        else if (reply && reply.id === err) reject(reply.value);
        else reject("bridge reply lost");
      });
      if (refused !== undefined) reject(refused);
    });
  }

  var api = freeze({
    __bridge: true,
    invoke: invoke,
    app: freeze({
      getVersion: function () { return invoke("plugin:app|version"); }
    })
  });
  defineProperty(window, "quorin", { value: api, writable: false, configurable: false, enumerable: true });
})
