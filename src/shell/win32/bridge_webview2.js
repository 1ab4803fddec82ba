// The page-side transport of the bridge on WebView2. The host adds it to every
// document before the document's scripts run, called with the page-side
// library (src/shell/bridge.js), to which it hands the entry point.
//
// A call travels as one web message: a JSON header line, then the arguments
// (JSON text, or bytes one per character), so the host can refuse a caller
// before it reads the arguments. The runtime tells the host which document
// sent the message; the host answers that document only. Each document picks
// a random mark at creation and keeps only replies that carry it, so a reply
// that arrives after a navigation is dropped by the next document.
(function (bridge) {
  "use strict";
  var webview = window.chrome && window.chrome.webview;
  // A frame the host does not listen to gets no bridge at all.
  if (!webview || typeof webview.postMessage !== "function") return;

  var postMessage = webview.postMessage.bind(webview);
  var addListener = webview.addEventListener.bind(webview);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var fromCharCode = String.fromCharCode;
  var isArray = Array.isArray;
  var encoder = new TextEncoder();
  var encode = encoder.encode.bind(encoder);
  var LIMIT = 4194304;

  var words = new Uint32Array(4);
  crypto.getRandomValues(words);
  var mark = "";
  for (var i = 0; i < words.length; i++) mark += ("0000000" + words[i].toString(16)).slice(-8);
  var prefix = "quorin:" + mark + "\n";
  var pending = Object.create(null);

  addListener("message", function (event) {
    var data = event.data;
    if (typeof data !== "string" || data.slice(0, prefix.length) !== prefix) return;
    var text = data.slice(prefix.length);
    var reply;
    try { reply = parse(text); } catch (e) { return; }
    var call = reply && pending[reply.id];
    if (!call) return;
    delete pending[call.ok];
    delete pending[call.err];
    call.onReply(text);
  });

  function latin1(bytes) {
    var out = "";
    for (var at = 0; at < bytes.length; at += 8192) {
      out += fromCharCode.apply(null, bytes.subarray(at, at + 8192));
    }
    return out;
  }

  // A JSON text in parts, with its long strings apart, is one text here.
  function joined(parts) {
    var text = "";
    for (var at = 0; at < parts.length; at++) text += at % 2 ? stringify(parts[at]) : parts[at];
    return text;
  }

  bridge(function (cmd, payload, ok, err, onReply) {
    var form, size, args;
    if (isArray(payload)) payload = joined(payload);
    if (typeof payload === "string") {
      form = payload === "" ? 0 : 1;
      size = payload.length > LIMIT / 3 ? encode(payload).length : payload.length * 3;
      args = payload;
    } else {
      form = 2;
      size = payload.length;
      args = size > LIMIT ? "" : latin1(payload);
    }
    if (size > LIMIT) return "Command " + cmd + " arguments exceed the bridge limit of 4194304 bytes";
    var call = { ok: ok, err: err, onReply: onReply };
    pending[ok] = call;
    pending[err] = call;
    postMessage(stringify({ kind: "invoke", cmd: cmd, callback: ok, error: err, form: form, mark: mark }) +
                "\n" + args);
    return undefined;
  });
})
