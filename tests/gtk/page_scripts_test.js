// The GTK web-process extension's page scripts (src/shell/gtk/webext/scripts/),
// run in Node against stand-ins for the little of the DOM each one uses: what
// each reports, with the kinds by the names the extension passes, and that
// only the user's own input counts.
//
//   node page_scripts_test.js SCRIPTS_DIR
"use strict";
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const runTests = require("../node/run_tests.js");

const dir = process.argv[2];
const DIALOG_KINDS = { alert: 0, confirm: 1, prompt: 2, print: 3, beforeUnload: 4 };
const DRAG_KINDS = { move: 0, doubleClick: 1, windowMenu: 2 };

// A world with a window whose listeners the test fires, as the extension
// evaluates a script there: the script's value is the function it calls.
function world(extra = {}) {
  const listeners = [];
  const sandbox = {
    addEventListener: (type, listener, capture) => listeners.push({ type, listener, capture }),
    document: { URL: "http://localhost:3000/app", addEventListener: () => {}, readyState: "complete" },
    Element: class {},
    HTMLAnchorElement: class {},
    HTMLAreaElement: class {},
    HTMLInputElement: class {},
    getComputedStyle: (element) => ({ getPropertyValue: () => element.region || "" }),
    ...extra,
  };
  sandbox.window = sandbox;
  sandbox.top = sandbox;
  sandbox.globalThis = sandbox;
  const context = vm.createContext(sandbox);
  return {
    context,
    listeners,
    load: (name) => vm.runInContext(fs.readFileSync(path.join(dir, name + ".js"), "utf8"), context),
    fire(type, event) {
      for (const entry of listeners) if (entry.type === type) entry.listener({ type, preventDefault() {}, ...event });
    },
  };
}

const tests = {
  "the dialog guard tells before and after each dialog, by kind, whatever the page replaces"() {
    const told = [];
    const calls = [];
    const w = world();
    for (const name of ["alert", "confirm", "prompt", "print"]) {
      w.context[name] = function (...args) {
        calls.push([name, ...args]);
        if (args[0] === "throw") throw new Error("closed");
        return name === "confirm";
      };
    }
    w.load("dialog_guard")((kind, before) => told.push([kind, before]), DIALOG_KINDS);
    vm.runInContext("Reflect.apply = () => 'forged';", w.context);
    assert.equal(vm.runInContext("confirm('Delete?')", w.context), true, "the dialog's own answer");
    vm.runInContext("prompt('Name', 'x'); print()", w.context);
    assert.throws(() => vm.runInContext("alert('throw')", w.context));
    assert.deepEqual(calls, [["confirm", "Delete?"], ["prompt", "Name", "x"], ["print"], ["alert", "throw"]]);
    assert.deepEqual(told, [[1, true], [1, false], [2, true], [2, false], [3, true], [3, false], [0, true], [0, false]]);
  },

  "the leave-page question is told only for the engine's own event"() {
    const told = [];
    const w = world();
    w.load("before_unload_listener")((kind, before) => told.push([kind, before]), DIALOG_KINDS);
    w.fire("beforeunload", { isTrusted: false });
    w.fire("beforeunload", { isTrusted: true });
    assert.deepEqual(told, [[4, true]]);
  },

  "a title bar drags past the threshold, maximises on a double click and opens the menu on a right click"() {
    const dragged = [];
    const w = world();
    const bar = new w.context.Element();
    bar.region = "drag";
    const page = new w.context.Element();
    w.load("drag_listener")((kind, address) => dragged.push([kind, address]), 8, DRAG_KINDS);
    const press = (target, isTrusted, detail = 1) =>
      w.fire("mousedown", { isTrusted, target, button: 0, detail, screenX: 100, screenY: 10 });
    const move = (dx, isTrusted = true) =>
      w.fire("mousemove", { isTrusted, buttons: 1, screenX: 100 + dx, screenY: 10 });
    press(bar, true); move(8);
    assert.deepEqual(dragged, [], "within the threshold nothing moves");
    move(9);
    move(40);
    press(bar, true, 2);
    press(bar, false); move(40);
    press(page, true); move(40);
    w.fire("contextmenu", { isTrusted: false, target: bar });
    w.fire("contextmenu", { isTrusted: true, target: page });
    w.fire("contextmenu", { isTrusted: true, target: bar });
    const url = "http://localhost:3000/app";
    assert.deepEqual(dragged, [[0, url], [1, url], [2, url]], "one move per press; script-made input counts for nothing");
  },

  "a link the user clicks is reported with whether it navigates its own document"() {
    const reported = [];
    const w = world();
    const { HTMLAnchorElement } = w.context;
    const anchor = (href, target) => Object.assign(new HTMLAnchorElement(), {
      href,
      hasAttribute: (name) => (name === "target" ? target !== undefined : name === "href"),
      getAttribute: () => target,
    });
    w.context.document.querySelector = () => null;
    w.load("link_listener")((address, href, inPlace) => reported.push([href, inPlace]));
    const cases = [[undefined, true], ["_self", true], ["_top", true], ["_blank", false], ["pane", false]];
    for (const [target] of cases) {
      w.fire("click", { isTrusted: true, composedPath: () => [anchor("https://example.test/" + target, target)] });
    }
    w.fire("click", { isTrusted: false, composedPath: () => [anchor("https://example.test/forged")] });
    assert.deepEqual(reported, cases.map(([target, inPlace]) => ["https://example.test/" + target, inPlace]));
  },

  "a file input says whether it asks for a folder"() {
    const chosen = [];
    const w = world();
    const input = (folder) => Object.assign(new w.context.HTMLInputElement(), {
      type: "file", hasAttribute: (name) => folder && name === "webkitdirectory",
    });
    w.load("file_input_listener")((folder) => chosen.push(folder));
    w.fire("click", { target: input(true) });
    w.fire("click", { target: input(false) });
    w.fire("click", { target: Object.assign(new w.context.HTMLInputElement(), { type: "text" }) });
    assert.deepEqual(chosen, [true, false]);
  },

  "a decided notification permission is answered without asking again"() {
    let asked = 0;
    const w = world({ Promise });
    w.context.Notification = function Notification() {};
    w.context.Notification.permission = "denied";
    w.context.Notification.requestPermission = () => { asked += 1; return Promise.resolve("default"); };
    w.load("permission_shim")();
    return vm.runInContext("Notification.requestPermission()", w.context).then((state) => {
      assert.equal(state, "denied");
      assert.equal(asked, 0);
      w.context.Notification.permission = "default";
      vm.runInContext("Notification.requestPermission()", w.context);
      assert.equal(asked, 1, "an undecided one is the engine's to ask");
    });
  },
};

runTests(tests);
