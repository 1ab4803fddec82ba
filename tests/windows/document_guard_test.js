// The guard of every WebView2 document (src/shell/win32/document_guard_webview2.js),
// run in Node against a stand-in for window.chrome.webview: print() only asks
// the host, and the document's own print runs only on the host's answer to
// this document; the user's own clicks and keys are reported, and nothing a
// script makes; the window buttons the top-level document marks are measured
// as laid out, whatever the page rewrites, and show the look the host sends;
// the page's colour is reported as it changes.
// The runtime double cannot run page scripts; this can.
//
//   node document_guard_test.js GUARD_JS
"use strict";
const assert = require("node:assert/strict");
const fs = require("node:fs");
const vm = require("node:vm");
const { webcrypto } = require("node:crypto");
const runTests = require("../node/run_tests.js");

const guard = fs.readFileSync(process.argv[2], "utf8");

// One document with the guard run before its scripts: what it posted, how
// often its own print ran, and a way to deliver what the host posts back.
// A stand-in for the little of the DOM the guard measures with, built in the
// document's own realm so that its scripts can rewrite it as a page could.
const fakeDom = `
  var mutated = () => { for (const observer of observers) observer.callback([]); };
  var observers = [], frames = [];
  var DOMRectReadOnly = class {
    constructor(x, y, width, height) { this.box = [x, y, width, height]; }
    get left() { return this.box[0]; } get top() { return this.box[1]; }
    get width() { return this.box[2]; } get height() { return this.box[3]; }
  }
  var DOMRect = class extends DOMRectReadOnly {};
  var NodeList = class {
    constructor(items) { this.items = items; }
    item(index) { return index < this.items.length ? this.items[index] : null; }
  }
  var Element = class {
    constructor(attributes, box) { this.attributes = Object.assign({}, attributes); this.box = box; }
    getAttribute(name) { return name in this.attributes ? this.attributes[name] : null; }
    setAttribute(name, value) { this.attributes[name] = String(value); mutated(); }
    removeAttribute(name) { delete this.attributes[name]; mutated(); }
    getBoundingClientRect() { return new DOMRect(...this.box); }
  }
  var Document = class {
    constructor() {
      this.elements = []; this.metas = []; this.readyState = "loading";
      this.documentElement = new Element({}, [0, 0, 1280, 800]); this.body = new Element({}, [0, 0, 1280, 800]);
    }
    elementsFromPoint(x, y) {
      return this.elements.filter(({ box }) => x >= box[0] && x < box[0] + box[2] && y >= box[1] && y < box[1] + box[3]);
    }
    querySelectorAll(selector) {
      if (selector === 'meta[name="theme-color"]') return new NodeList(this.metas);
      const name = selector.slice(1, -1);
      return new NodeList(this.elements.filter((element) => element.getAttribute(name) !== null));
    }
  }
  var MutationObserver = class {
    constructor(callback) { this.callback = callback; }
    observe() { observers.push(this); }
  }
  var CSSStyleDeclaration = class {
    constructor(element) { this.element = element; }
    getPropertyValue(name) {
      if (name === "app-region") return this.element.region || "none";
      return name === "background-color" ? this.element.background || "rgba(0, 0, 0, 0)" : "";
    }
  };
  var getComputedStyle = (element) => new CSSStyleDeclaration(element);
  var dark = false, schemeListeners = [];
  var matchMedia = (query) => ({
    matches: query === "(prefers-color-scheme: dark)" ? dark : query === "(prefers-color-scheme: light)" && !dark,
    addEventListener: (type, listener) => schemeListeners.push(listener),
  });
  var setDark = (value) => { dark = value; schemeListeners.forEach((listener) => listener()); };
  var setTimeout = (callback) => frames.push(callback);
  var Window = function () {};
  var document = new Document();
  var requestAnimationFrame = (callback) => frames.push(callback);
  var mark = (attributes, box) => { const element = new Element(attributes, box); document.elements.push(element); mutated(); return element; };
  var flush = () => { while (frames.length) frames.shift()(); };
`;

function newDocument({ messaging = true, dom = false, ratio = 1, framed = false } = {}) {
  const posted = [];
  const colours = [];  // the colour reports, apart from the rest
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
        postMessage(message) {
          if (message.startsWith('{"kind":"colour"')) colours.push(JSON.parse(message));
          else posted.push(message);
        },
        addEventListener(type, listener) { if (type === "message") listeners.push(listener); },
      },
    };
  }
  sandbox.top = framed ? {} : sandbox;
  const context = vm.createContext(sandbox);
  if (dom) {
    vm.runInContext(fakeDom, context);
    let value = ratio;
    Object.defineProperty(sandbox, "devicePixelRatio", { get: () => value, configurable: true });
    Object.defineProperty(sandbox, "innerWidth", { get: () => 1280, configurable: true });
    sandbox.setRatio = (next) => { value = next; };
  }
  vm.runInContext(guard, context);
  return {
    context,
    posted,
    colours,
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

  "the marked buttons are reported as laid out, once for each change"() {
    const doc = newDocument({ dom: true, ratio: 1.25 });
    doc.run("flush()");
    assert.deepEqual(JSON.parse(doc.posted.shift()).controls, [], "a document that marks nothing says so, once");
    doc.run("mutated(); flush()");
    assert.equal(doc.posted.length, 0);
    doc.run(`mark({ "data-quorin-window-control": "maximize" }, [1188, 0, 46, 32]);
             mark({ "data-quorin-window-control": "maximize" }, [0, 0, 46, 32]);      // a second one: the first counts
             mark({ "data-quorin-window-control": "close" }, [0, 0, 0, 0]);           // hidden
             mark({ "data-quorin-window-control": "close" }, [1234, 0, 46.5, 32]);
             mark({ "data-quorin-window-control": "fullscreen" }, [0, 0, 10, 10]);    // not a window button
             var minimize = mark({ "data-quorin-window-control": "minimize" }, [1142, 0, 46, 32]);`);
    assert.equal(doc.posted.length, 0, "measured once the frame is laid out");
    doc.run("flush()");
    assert.equal(doc.posted.length, 1, "one report for a burst of changes");
    const report = JSON.parse(doc.posted[0]);
    assert.equal(doc.posted[0].slice(-1), "\n");
    assert.deepEqual(report, {
      kind: "controls", mark: report.mark, scale: 1.25,
      controls: [{ control: "minimize", rect: [1142, 0, 46, 32] }, { control: "maximize", rect: [1188, 0, 46, 32] },
                 { control: "close", rect: [1234, 0, 46.5, 32] }],
    });
    assert.match(report.mark, /^[0-9a-f]{32}$/);
    doc.run("mark({ class: 'unrelated' }, [0, 0, 5, 5]); flush()");
    assert.equal(doc.posted.length, 1, "nothing moved: nothing sent");
    doc.run("minimize.box = [1100, 0, 46, 32]; document.elements.pop(); mark({}, [0, 0, 1, 1]); flush()");
    doc.context.setRatio(2);
    doc.run("flush()");
    assert.equal(doc.posted.length, 2);
    assert.deepEqual(JSON.parse(doc.posted[1]).controls[0], { control: "minimize", rect: [1100, 0, 46, 32] });
    // The scaling alone, as on a move to another monitor, is a change of its own.
    doc.windowListeners.find((e) => e.type === "resize").listener({ type: "resize" });
    doc.run("flush()");
    assert.equal(JSON.parse(doc.posted[2]).scale, 2);
    // Every mark gone: the host is told there are none.
    doc.run("document.elements.length = 0; mutated(); flush()");
    assert.deepEqual(JSON.parse(doc.posted[3]).controls, []);
  },

  "a page that rewrites what the guard measures with still reports where its buttons are"() {
    const doc = newDocument({ dom: true });
    doc.run(`mark({ "data-quorin-window-control": "close" }, [1234, 0, 46, 32]);
             Element.prototype.getBoundingClientRect = () => new DOMRect(0, 0, 1280, 800);
             Object.defineProperty(DOMRectReadOnly.prototype, "width", { get: () => 1280 });
             Element.prototype.getAttribute = () => "close";
             Document.prototype.querySelectorAll = () => new NodeList([]);
             NodeList.prototype.item = () => null;
             JSON.stringify = () => "forged";
             Object.prototype.toJSON = () => "forged";
             Array.prototype.toJSON = () => "forged";
             Object.defineProperty(Array.prototype, "0", { set() { throw new Error("rewritten"); }, configurable: true });
             Function.prototype.call = function () { throw new Error("rewritten"); };
             String.prototype.slice = () => "forged";
             flush();`);
    assert.deepEqual(JSON.parse(doc.posted[0]).controls, [{ control: "close", rect: [1234, 0, 46, 32] }]);
  },

  "the host's look shows on the reported button only, and only from this document's host"() {
    const doc = newDocument({ dom: true });
    doc.run(`var max = mark({ "data-quorin-window-control": "maximize" }, [1188, 0, 46, 32]);
             var spare = mark({ "data-quorin-window-control": "maximize" }, [0, 40, 46, 32]); flush()`);
    const mark = JSON.parse(doc.posted[0]).mark;
    const look = () => Array.from(doc.run("[max.getAttribute('data-quorin-window-control-state'), spare.getAttribute('data-quorin-window-control-state')]"));
    for (const forged of [`quorin:${"0".repeat(32)}\n{"control":"maximize","look":"hover"}`,
                          '{"control":"maximize","look":"hover"}', `quorin:${mark}\n{"control":"close","look":"hover"}`,
                          `quorin:${mark}\n{"control":"maximize","look":"purple"}`, `quorin:${mark}\nnot json`,
                          { control: "maximize", look: "hover" }]) {
      doc.deliver(forged);
    }
    assert.deepEqual(look(), [null, null]);
    doc.deliver(`quorin:${mark}\n{"control":"maximize","look":"hover"}`);
    assert.deepEqual(look(), ["hover", null]);
    doc.deliver(`quorin:${mark}\n{"control":"maximize","look":"pressed"}`);
    assert.deepEqual(look(), ["pressed", null]);
    doc.run("flush()");
    assert.equal(doc.posted.length, 1, "the look moves no button");
    doc.deliver(`quorin:${mark}\n{"control":"maximize","look":"none"}`);
    assert.deepEqual(look(), [null, null]);
    // The button the host knows goes: its look goes with it.
    doc.deliver(`quorin:${mark}\n{"control":"maximize","look":"hover"}`);
    doc.run("max.attributes['data-quorin-window-control'] = 'other'; flush()");
    assert.deepEqual(look(), [null, null]);
    assert.deepEqual(JSON.parse(doc.posted[1]).controls, [{ control: "maximize", rect: [0, 40, 46, 32] }]);
  },

  "the top-level document says once it is drawn whether it has a title bar"() {
    const shown = (doc) => doc.posted.map((m) => JSON.parse(m)).filter((m) => m.kind === "shown");
    const fire = (doc, type) => doc.windowListeners.filter((e) => e.type === type).forEach((e) => e.listener({ type }));
    // A portal's page on the app's address: no caption along the top.
    const portal = newDocument({ dom: true });
    portal.run(`mark({}, [0, 0, 1280, 40]);`);
    fire(portal, "DOMContentLoaded");
    portal.run("flush()");
    const first = shown(portal);
    assert.equal(first.length, 1);
    assert.deepEqual(first[0], { kind: "shown", mark: first[0].mark, "title-bar": false });
    // A title bar a script builds before the load ends is reported too, once.
    portal.run(`mark({}, [0, 0, 1280, 32]).region = "drag";`);
    fire(portal, "load");
    portal.run("flush()");
    assert.deepEqual(shown(portal).map((m) => m["title-bar"]), [false, true]);
    // The app's page, whatever it rewrites, is read as laid out.
    const app = newDocument({ dom: true });
    app.run(`mark({}, [0, 0, 1280, 32]).region = "drag";
             getComputedStyle = () => ({ getPropertyValue: () => "none" });
             CSSStyleDeclaration.prototype.getPropertyValue = () => "none";
             Document.prototype.elementsFromPoint = () => [];`);
    fire(app, "DOMContentLoaded");
    app.run("flush()");
    assert.deepEqual(shown(app).map((m) => m["title-bar"]), [true]);
    fire(app, "load");
    app.run("flush()");
    assert.equal(shown(app).length, 1, "said once");
  },

  "the page's colour is reported as the user sees it, again whenever it changes"() {
    const doc = newDocument({ dom: true });
    const values = () => doc.colours.map((report) => report.value);
    doc.run("flush()");
    assert.deepEqual(values(), [""], "no colour of its own: said so");
    assert.deepEqual(Object.keys(doc.colours[0]), ["kind", "mark", "value"]);
    doc.run("document.body.background = 'rgb(20, 22, 27)'; mutated(); flush()");
    doc.run("document.documentElement.background = 'rgb(250, 250, 250)'; mutated(); flush()");
    doc.run("mutated(); flush()");
    assert.deepEqual(values(), ["", "rgb(20, 22, 27)", "rgb(250, 250, 250)"], "the body's, then the root's; once each");
    // Theme colours for each scheme: the one in use, again when the system's changes.
    doc.run(`document.metas.push(new Element({ name: "theme-color", content: "#ffffff", media: "(prefers-color-scheme: light)" }));
             document.metas.push(new Element({ name: "theme-color", content: "#14161b", media: "(prefers-color-scheme: dark)" }));
             mutated(); flush(); setDark(true); flush()`);
    assert.deepEqual(values().slice(3), ["#ffffff", "#14161b"]);
    // What is not written like a colour never reaches the report's text.
    doc.run(`document.metas.length = 0;
             document.metas.push(new Element({ name: "theme-color", content: '#fff","value":"#000' }));
             document.documentElement.background = "rgb(1, 2, 3)"; mutated(); flush()`);
    assert.deepEqual(values().slice(5), ["rgb(1, 2, 3)"]);
  },

  "a frame measures nothing"() {
    const doc = newDocument({ dom: true, framed: true });
    doc.run(`mark({ "data-quorin-window-control": "close" }, [0, 0, 46, 32]); flush()`);
    assert.equal(doc.posted.length, 0);
    assert.deepEqual(doc.windowListeners.map((e) => e.type), ["click", "keydown"]);
  },

  "a document that cannot reach the host cannot print"() {
    const doc = newDocument({ messaging: false });
    doc.run("print(); window.print()");
    assert.equal(doc.printed.length, 0);
    assert.equal(doc.windowListeners.length, 0);
  },
};

runTests(tests);
