// QUORIN page-side bridge. The shell evaluates this function in every document
// before the document's own scripts run and calls it with the native entry
// point made for that document; the entry point stays in this closure.
// window.quorin.invoke(cmd, args) -> Promise settled with the host's one reply.
// window.quorin.window.getState() -> Promise of the window's state; the
// top-level document also gets a "quorinwindowstate" event at each change.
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
  var apply = Reflect.apply;
  var dispatchEvent = EventTarget.prototype.dispatchEvent;
  var CustomEventCtor = CustomEvent;
  var indexOf = String.prototype.indexOf;
  var slice = String.prototype.slice;

  var STATE = "plugin:window|state";
  var nextId = 1;

  // A string this long travels beside the JSON text around it, not in it, so
  // the engine never holds a second, JSON copy of it: the text is cut where
  // each such string stands (a mark random to this document holds its place
  // while stringify runs) and the transport writes the string's JSON form
  // there. The payload is then [text, string, text, ..., text].
  // The mark need not be secret: a page string equal to it leaves more marks
  // in the text than long strings, and the call then goes as one JSON text.
  // It is random only so that no page meets it by chance (the crypto object
  // would cost every document ~0.6 ms of its start).
  var APART = 65536;
  var mark = "quorin-apart-" + Math.random().toString(36).slice(2) + Math.random().toString(36).slice(2);
  var placeholder = stringify(mark);

  // Built without the arrays' prototype, which page scripts can change.
  function append(list, value) {
    defineProperty(list, list.length, { value: value, writable: true, enumerable: true, configurable: true });
  }

  function jsonPayload(args) {
    var apart = [];
    var text = stringify(args, function (key, value) {
      if (typeof value !== "string" || value.length <= APART) return value;
      append(apart, value);
      return mark;
    });
    if (apart.length === 0) return text;
    var parts = [];
    var from = 0;
    for (var i = 0; i < apart.length; i++) {
      var at = apply(indexOf, text, [placeholder, from]);
      // Only a page string that is this document's mark could get here.
      if (at < 0) return stringify(args);
      append(parts, apply(slice, text, [from, at]));
      append(parts, apart[i]);
      from = at + placeholder.length;
    }
    if (apply(indexOf, text, [placeholder, from]) >= 0) return stringify(args);
    append(parts, apply(slice, text, [from]));
    return parts;
  }

  function toBytes(args) {
    if (args instanceof ArrayBuffer) return new U8(args.slice(0));
    if (isView(args)) return new U8(args.buffer.slice(args.byteOffset, args.byteOffset + args.byteLength));
    if (isArray(args)) return from.call(U8, args, function (v) { return Number(v) & 0xff; });
    return undefined;
  }

  // Sends one call; exactly one of the two is called, with the reply's value.
  function call(cmd, args, onValue, onFailure) {
    var ok = nextId;
    var err = nextId + 1;
    nextId = nextId >= 0xfffffff0 ? 1 : nextId + 2;
    var payload;
    try {
      payload = toBytes(args);
      if (payload === undefined) {
        // No arguments travel as "": the host reads it as an empty object.
        payload = args === undefined ? "" : jsonPayload(args);
        if (typeof payload !== "string" && !isArray(payload)) payload = "";
      }
    } catch (e) {
      onFailure(String(e && e.message ? e.message : e));
      return;
    }
    var refused = post(String(cmd), payload, ok, err, function (replyText) {
      var reply = null;
      try { reply = parse(replyText); } catch (e) { reply = null; }
      if (reply && reply.id === ok) onValue(reply.value);
      else if (reply && reply.id === err) onFailure(reply.value);
      else onFailure("bridge reply lost");
    });
    if (refused !== undefined) onFailure(refused);
  }

  function invoke(cmd, args) {
    return new PromiseCtor(function (resolve, reject) { call(cmd, args, resolve, reject); });
  }

  // The page sees the four booleans; the change's number stays here.
  function stateOf(value) {
    var v = value || {};
    return freeze({ maximized: v.maximized === true, minimized: v.minimized === true,
                    fullscreen: v.fullscreen === true, focused: v.focused === true });
  }

  function getState() {
    return new PromiseCtor(function (resolve, reject) {
      call(STATE, undefined, function (value) { resolve(stateOf(value)); }, reject);
    });
  }

  // One call always waits for the change after the last one seen; its answer
  // becomes the event. A document the host refuses gets no answer but the
  // refusal, and stops. Frames only ask.
  function watch(seen) {
    call(STATE, seen === null ? undefined : { after: seen }, function (value) {
      var serial = value && typeof value.serial === "number" ? value.serial : null;
      if (serial === null) return;
      if (seen !== null && serial !== seen) {
        apply(dispatchEvent, window, [new CustomEventCtor("quorinwindowstate", { detail: stateOf(value) })]);
      }
      watch(serial);
    }, function () {});
  }

  var api = freeze({
    __bridge: true,
    invoke: invoke,
    app: freeze({
      getVersion: function () { return invoke("plugin:app|version"); }
    }),
    window: freeze({
      getState: getState
    })
  });
  defineProperty(window, "quorin", { value: api, writable: false, configurable: false, enumerable: true });
  if (window.top === window) watch(null);
})
