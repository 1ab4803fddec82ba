// The page side of the bridge on WebView2 (src/shell/win32/bridge_webview2.js
// around src/shell/bridge.js), run in Node against a stand-in for
// window.chrome.webview: what a call posts, which replies settle it, and the
// argument limit. The runtime double cannot run page scripts; this can.
//
//   node page_transport_test.js TRANSPORT_JS LIBRARY_JS
"use strict";
const assert = require("node:assert/strict");
const fs = require("node:fs");
const vm = require("node:vm");
const { webcrypto } = require("node:crypto");
const runTests = require("../node/run_tests.js");

const [transport, library] = process.argv.slice(2).map((file) => fs.readFileSync(file, "utf8"));
const LIMIT = 4194304;

// One document: its window, the messages it posted and a way to deliver what
// the host posts back. A frame's window is not its own top.
function newDocument({ topLevel = false, prelude = "" } = {}) {
  const posted = [];
  const listeners = [];
  const webview = {
    postMessage(message) { posted.push(message); },
    addEventListener(type, listener) { if (type === "message") listeners.push(listener); },
  };
  const win = Object.assign(new EventTarget(), { chrome: { webview } });
  win.window = win;
  win.top = topLevel ? win : {};
  const sandbox = { window: win, crypto: webcrypto, TextEncoder, EventTarget, CustomEvent };
  const context = vm.createContext(sandbox);
  vm.runInContext(prelude, context);
  // As the host composes it for every document.
  vm.runInContext(`(${transport})(${library});`, context);
  return {
    context,
    window: win,
    quorin: win.quorin,
    posted,
    deliver(data) { for (const listener of listeners) listener({ data }); },
  };
}

function split(message) {
  const line = message.indexOf("\n");
  return { header: JSON.parse(message.slice(0, line)), args: message.slice(line + 1) };
}

function settled(promise) {
  return promise.then((value) => ({ ok: value }), (error) => ({ error }));
}

const tests = {
  async "a call posts its header line, then its arguments"() {
    const doc = newDocument();
    const cases = [
      // [arguments given, form, arguments sent]
      [undefined, 0, ""],
      [{ downloadUrl: "https://a.example/x.exe" }, 1, '{"downloadUrl":"https://a.example/x.exe"}'],
      [[1, 2, 300], 2, "\u0001\u0002\u002c"],
      [new Uint8Array([0, 255]), 2, "\u0000\u00ff"],
    ];
    // Long strings travel beside the JSON text around them; the host gets the
    // text JSON.stringify writes all the same.
    const long = "\"\\\n\u00e9\ud800".repeat(20000);
    for (const args of [long, { downloadUrl: long, n: [1, { again: long }], short: "quorin-apart-" }]) {
      cases.push([args, 1, JSON.stringify(args)]);
    }
    for (const [args, form, sent] of cases) {
      doc.posted.length = 0;
      doc.quorin.invoke("install_desktop_update", args);
      assert.equal(doc.posted.length, 1);
      const { header, args: text } = split(doc.posted[0]);
      assert.equal(header.kind, "invoke");
      assert.equal(header.cmd, "install_desktop_update");
      assert.equal(header.form, form);
      assert.match(header.mark, /^[0-9a-f]{32}$/);
      assert.notEqual(header.callback, header.error);
      assert.equal(text, sent);
    }
  },

  async "only a reply with this document's mark and a pending id settles a call"() {
    const doc = newDocument();
    const other = newDocument();
    const call = settled(doc.quorin.app.getVersion());
    const { header } = split(doc.posted[0]);
    const otherMark = split((other.quorin.invoke("x"), other.posted[0])).header.mark;
    assert.notEqual(otherMark, header.mark, "each document draws its own mark");
    // Ignored: another document's mark, no mark, an id nobody waits for, not a string.
    doc.deliver(`quorin:${otherMark}\n{"id":${header.callback},"value":"9.9.9"}`);
    doc.deliver(`{"id":${header.callback},"value":"9.9.9"}`);
    doc.deliver(`quorin:${header.mark}\n{"id":999,"value":"9.9.9"}`);
    doc.deliver({ id: header.callback, value: "9.9.9" });
    doc.deliver(`quorin:${header.mark}\n{"id":${header.callback},"value":"0.1.3"}`);
    assert.deepEqual(await call, { ok: "0.1.3" });

    const failing = settled(doc.quorin.invoke("desktop_window_minimize"));
    const second = split(doc.posted[1]).header;
    doc.deliver(`quorin:${header.mark}\n{"id":${second.error},"value":"Command desktop_window_minimize not allowed by ACL"}`);
    assert.deepEqual(await failing, { error: "Command desktop_window_minimize not allowed by ACL" });
    // A settled call takes no second reply.
    doc.deliver(`quorin:${header.mark}\n{"id":${second.callback},"value":null}`);
  },

  async "a long string is cut out of its JSON text with the library's own methods"() {
    const doc = newDocument();
    // What the page's scripts may do after the library has run: methods that
    // would cut the text wrongly, and array places that drop what is stored.
    vm.runInContext(`
      String.prototype.indexOf = function () { return 1; };
      String.prototype.slice = function () { return '"'; };
      for (const at of ["0", "1", "2", "3"]) {
        Object.defineProperty(Array.prototype, at, { set() {}, get() { return "}"; }, configurable: true });
      }`, doc.context);
    const long = "y".repeat(70000);
    doc.quorin.invoke("install_desktop_update", { downloadUrl: long, again: [long] });
    assert.equal(split(doc.posted[0]).args, JSON.stringify({ downloadUrl: long, again: [long] }));
  },

  async "a page string that is the library's mark does not move a long string"() {
    // The mark is not secret: here the page's engine draws it predictably.
    const doc = newDocument({ prelude: "Math.random = () => 0.5;" });
    const mark = "quorin-apart-" + (0.5).toString(36).slice(2).repeat(2);
    const long = "z".repeat(70000);
    // (An array at the top is bytes, not JSON.)
    for (const args of [{ a: mark, b: long }, { a: long, b: mark }, { [mark]: long }, { a: [long, long], b: mark }]) {
      doc.posted.length = 0;
      doc.quorin.invoke("install_desktop_update", args);
      assert.ok(split(doc.posted[0]).args === JSON.stringify(args), `${Object.keys(args)} arrived changed`);
    }
  },

  async "arguments over the limit are refused in the page and never posted"() {
    const doc = newDocument();
    const text = (n) => "a".repeat(n - 2); // a JSON string of n bytes
    const cases = [
      // [arguments, refused]
      [text(LIMIT), false],
      [text(LIMIT + 1), true],
      ["\u00e9".repeat((LIMIT - 2) / 2), false], // two UTF-8 bytes each: exactly the limit
      ["\u00e9".repeat((LIMIT - 2) / 2 + 1), true],
      [new Uint8Array(LIMIT), false],
      [new Uint8Array(LIMIT + 1), true],
    ];
    for (const [args, refused] of cases) {
      doc.posted.length = 0;
      const outcome = settled(doc.quorin.invoke("install_desktop_update", args));
      if (refused) {
        assert.deepEqual(await outcome, {
          error: "Command install_desktop_update arguments exceed the bridge limit of 4194304 bytes",
        });
        assert.equal(doc.posted.length, 0);
      } else {
        assert.equal(doc.posted.length, 1);
      }
    }
  },

  async "the top-level document hears each change of the window's state once, as an event"() {
    const doc = newDocument({ topLevel: true });
    const events = [];
    doc.window.addEventListener("quorinwindowstate", (event) => events.push(event.detail));
    const answer = (message, value) => {
      const { header } = split(message);
      doc.deliver(`quorin:${header.mark}\n${JSON.stringify({ id: header.callback, value })}`);
    };
    const state = (serial, maximized) => ({ maximized, minimized: false, fullscreen: false, focused: true, serial });
    const tick = () => new Promise((resolve) => setImmediate(resolve));

    // At once it asks for the state now: no event for that.
    assert.equal(doc.posted.length, 1);
    assert.equal(split(doc.posted[0]).header.cmd, "plugin:window|state");
    assert.equal(split(doc.posted[0]).args, "");
    answer(doc.posted[0], state(4, false));
    await tick();
    assert.deepEqual(events, []);
    // Then it waits for the change after it, and each answer is one event.
    assert.equal(split(doc.posted[1]).args, '{"after":4}');
    answer(doc.posted[1], state(5, true));
    await tick();
    // Made in the document's own realm: compared by their JSON.
    const plain = (value) => JSON.parse(JSON.stringify(value));
    assert.deepEqual(plain(events), [{ maximized: true, minimized: false, fullscreen: false, focused: true }]);
    assert.ok(Object.isFrozen(events[0]));
    assert.equal(split(doc.posted[2]).args, '{"after":5}');
    // An answer about the change already seen is no event; the wait goes on.
    answer(doc.posted[2], state(5, true));
    await tick();
    assert.equal(events.length, 1);
    assert.equal(split(doc.posted[3]).args, '{"after":5}');

    // getState() gives the four booleans, nothing else.
    const asked = settled(doc.quorin.window.getState());
    answer(doc.posted[4], state(5, true));
    assert.deepEqual(plain(await asked), { ok: { maximized: true, minimized: false, fullscreen: false, focused: true } });

    // A refused document stops asking.
    const refused = newDocument({ topLevel: true });
    const { header } = split(refused.posted[0]);
    refused.deliver(`quorin:${header.mark}\n${JSON.stringify({ id: header.error, value: "Command plugin:window|state not allowed by ACL" })}`);
    await tick();
    assert.equal(refused.posted.length, 1);
    // A frame only asks when asked.
    assert.equal(newDocument().posted.length, 0);
  },

  async "a document without the runtime's messaging gets no bridge"() {
    const sandbox = { crypto: webcrypto, TextEncoder, Uint8Array, Uint32Array };
    sandbox.window = sandbox;
    const context = vm.createContext(sandbox);
    vm.runInContext(`(${transport})(${library});`, context);
    assert.equal(context.quorin, undefined);
  },
};

runTests(tests);
