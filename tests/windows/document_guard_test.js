// The guard of every WebView2 document (src/shell/win32/document_guard_webview2.js),
// run in Node against a stand-in for window.chrome.webview: print() only asks
// the host, and the document's own print runs only on the host's answer to
// this document; the user's own clicks and keys are reported, and nothing a
// script makes. The runtime double cannot run page scripts; this can.
//
//   node document_guard_test.js GUARD_JS
"use strict";
const assert = require("node:assert/strict");
const fs = require("node:fs");
const vm = require("node:vm");
const { webcrypto } = require("node:crypto");

const guard = fs.readFileSync(process.argv[2], "utf8");

// One document with the guard run before its scripts: what it posted, how
// often its own print ran, and a way to deliver what the host posts back.
function newDocument({ messaging = true } = {}) {
  const posted = [];
  const listeners = [];
  const printed = [];
  const windowListeners = [];
  const sandbox = { crypto: webcrypto, Uint32Array };
  sandbox.window = sandbox;
  sandbox.addEventListener = (type, listener, capture) => windowListeners.push({ type, listener, capture });
  sandbox.print = function () { printed.push(this); };
  if (messaging) {
    sandbox.chrome = {
      webview: {
        postMessage(message) { posted.push(message); },
        addEventListener(type, listener) { if (type === "message") listeners.push(listener); },
      },
    };
  }
  const context = vm.createContext(sandbox);
  vm.runInContext(guard, context);
  return {
    context,
    posted,
    printed,
    run: (script) => vm.runInContext(script, context),
    deliver(data) { for (const listener of listeners) listener({ data }); },
    // An event reaching the window, made by the user (trusted) or by a script.
    fire(type, isTrusted) {
      for (const entry of windowListeners) {
        if (entry.type === type) entry.listener({ type, isTrusted });
      }
    },
    windowListeners,
  };
}

function request(message, kind = "print") {
  assert.equal(message.slice(-1), "\n", "a header line and nothing after it");
  const header = JSON.parse(message.slice(0, -1));
  assert.deepEqual(Object.keys(header), ["kind", "mark"]);
  assert.equal(header.kind, kind);
  assert.match(header.mark, /^[0-9a-f]{32}$/);
  return header.mark;
}

const tests = {
  "print() asks the host and prints only on its answer to this document"() {
    const doc = newDocument();
    const other = newDocument();
    doc.run("print()");
    assert.equal(doc.printed.length, 0, "nothing before the host answers");
    const mark = request(doc.posted[0]);
    other.run("window.print()");
    const otherMark = request(other.posted[0]);
    assert.notEqual(otherMark, mark, "each document draws its own mark");
    // Ignored: another document's answer, no mark, another text, not a string.
    doc.deliver(`quorin:${otherMark}\n{"print":true}`);
    doc.deliver('{"print":true}');
    doc.deliver(`quorin:${mark}\n{"print":false}`);
    doc.deliver({ print: true });
    assert.equal(doc.printed.length, 0);
    doc.deliver(`quorin:${mark}\n{"print":true}`);
    assert.equal(doc.printed.length, 1);
    assert.ok(doc.printed[0] === doc.run("window"), "the document's own print, on its own window");
    // One answer per request: a repeated answer prints nothing more.
    doc.deliver(`quorin:${mark}\n{"print":true}`);
    assert.equal(doc.printed.length, 1);
  },

  "a page that rewrites what the guard uses neither forges a request nor loses its print"() {
    const doc = newDocument();
    doc.run(`JSON.stringify = () => '{"kind":"print","mark":"forged"}';
             Function.prototype.call = function () { throw new Error("rewritten"); };
             Function.prototype.bind = function () { throw new Error("rewritten"); };
             print();`);
    const mark = request(doc.posted[0]);
    doc.deliver(`quorin:${mark}\n{"print":true}`);
    assert.equal(doc.printed.length, 1);
  },

  "replacing or deleting print gives the page no way to the original"() {
    const doc = newDocument();
    assert.equal(doc.run("delete window.print"), true);
    assert.equal(doc.run("typeof print"), "undefined");
    const again = newDocument();
    again.run("window.print = function () { return 'own'; }");
    assert.equal(again.run("print()"), "own", "an app may print its own way");
    assert.equal(again.posted.length, 0);
    assert.equal(again.printed.length, 0);
    const described = newDocument();
    assert.doesNotMatch(described.run("String(print) + String(Object.getOwnPropertyDescriptor(window, 'print').value)"),
                        /printed/, "the guard, not the original, is what the page sees");
  },

  "only the user's own clicks and keys are reported, keys once in a while"() {
    const doc = newDocument();
    assert.deepEqual(doc.windowListeners.map(({ type, capture }) => [type, capture]),
                     [["click", true], ["keydown", true]], "capturing on the window, before any page listener");
    doc.fire("click", false);
    doc.fire("keydown", false);
    assert.equal(doc.posted.length, 0, "nothing a script makes");
    doc.fire("click", true);
    doc.fire("click", true);
    assert.equal(doc.posted.length, 2, "every click of the user's");
    doc.fire("keydown", true);
    assert.equal(doc.posted.length, 2, "a key right after a report adds nothing");
    for (const message of doc.posted) request(message, "activation");
    doc.run("Date.now = () => 0; JSON.stringify = () => 'forged';");
    doc.fire("click", true);
    assert.equal(request(doc.posted[2], "activation"), request(doc.posted[0], "activation"));
  },

  "a document that cannot reach the host cannot print"() {
    const doc = newDocument({ messaging: false });
    doc.run("print(); window.print()");
    assert.equal(doc.printed.length, 0);
    assert.equal(doc.windowListeners.length, 0);
  },
};

let failed = 0;
for (const [name, test] of Object.entries(tests)) {
  try {
    test();
    console.log(`ok - ${name}`);
  } catch (error) {
    failed += 1;
    console.log(`FAIL - ${name}\n${error.stack}`);
  }
}
process.exitCode = failed === 0 ? 0 : 1;
