"""The script bridge in the real web engine: replies as the page sees them,
window state as the X server sees it, and who may call."""
import json
import time

import desktop

BINARY = desktop.binary_from_argv()

ACL = "Command {} not allowed by ACL"
NOT_FOUND = "Command {} not found"
UNAVAILABLE = "the desktop bridge is not available in this frame"
TOO_LARGE = "Command {} arguments exceed the bridge limit of 4194304 bytes"

REFUSED_PAGE = "http://127.0.0.1:3000/agent.html"
ADMITTED_PAGE = "http://localhost:3000/agent.html"

# An attacker's helpers, put in front of a task: `grab(w)` keeps every way into
# a window's native side that a page can see (the library, and a raw entry point
# on the global object), `tryAll(kept, cmd)` calls through each and says how it
# settled. Losing access to the window altogether counts as refused.
ATTACKER = """
function grab(w) {
  try { return { quorin: w.quorin, ipc: w.__quorin_ipc }; }
  catch (e) { return { unreachable: String(e) }; }
}
async function tryAll(kept, cmd) {
  if (kept.unreachable) return [{ status: "unreachable", value: kept.unreachable }];
  const out = [];
  if (kept.quorin) out.push(await settle(kept.quorin.invoke(cmd)));
  if (typeof kept.ipc === "function") {
    out.push(await new Promise(resolve => {
      const message = JSON.stringify({ kind: "invoke", cmd, callback: 1, error: 2, payload: {} });
      const sent = kept.ipc(message, undefined, text =>
        resolve({ status: text.startsWith('{"id":1,') ? "resolved" : "rejected", value: text }));
      if (sent !== true) resolve({ status: "rejected", value: "not sent" });
    }));
  }
  return out;
}
const pause = ms => new Promise(r => setTimeout(r, ms));
"""

# Runs in a refused frame: an oversized call, and a large one under the limit.
OVERSIZED_CALLER = """<!doctype html><meta charset="utf-8"><script>
(async () => {
  const out = { frame: "oversized" };
  const cases = [["over", 40 * 1024 * 1024], ["large", 3 * 1024 * 1024]];
  for (const [name, size] of cases) {
    try { out[name] = { status: "resolved", value: await quorin.invoke("install_desktop_update", { downloadUrl: "x".repeat(size) }) }; }
    catch (e) { out[name] = { status: "rejected", value: e }; }
  }
  fetch("http://localhost:3000/report", { method: "POST", body: JSON.stringify(out) });
})();
</script>"""

# A page that calls two commands as soon as it loads and reports what settled.
FRAME_CALLER = """<!doctype html><meta charset="utf-8"><script>
(async () => {
  const out = { frame: location.href, hasQuorin: typeof window.quorin === "object" };
  for (const cmd of ["plugin:app|version", "desktop_window_minimize"]) {
    try { out[cmd] = { status: "resolved", value: await window.quorin.invoke(cmd) }; }
    catch (e) { out[cmd] = { status: "rejected", value: e }; }
  }
  fetch("http://localhost:3000/report", { method: "POST", body: JSON.stringify(out) });
})();
</script>"""


class Bridge(desktop.SharedShellCase):
    pages = {"/frame-caller.html": FRAME_CALLER, "/oversized-caller.html": OVERSIZED_CALLER}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.other_port = desktop.TestServer(3001, primary=cls.server)

    @classmethod
    def tearDownClass(cls):
        cls.other_port.close()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.restore_window()

    def restore_window(self):
        if self.x.is_minimized(self.window):
            self.x.run(["xdotool", "windowactivate", str(self.window)])
            desktop.wait_until(lambda: not self.x.is_minimized(self.window), what="restore")

    def invoke(self, cmd, args_js="undefined"):
        report = self.server.run_js(f"return await settle(window.quorin.invoke({json.dumps(cmd)}, {args_js}));")
        self.assertEqual(report["status"], "ok", report)
        return report["value"]["status"], report["value"]["value"]

    def assert_refused(self, outcomes, cmd):
        """Refused: the window is as it was, and every call got the ACL refusal or no native access."""
        self.assertTrue(outcomes)
        for outcome in outcomes:
            self.assertIn((outcome["status"], outcome["value"]),
                          {("rejected", ACL.format(cmd)), ("rejected", UNAVAILABLE)} |
                          {("unreachable", outcome["value"])}, outcomes)
        time.sleep(0.5)
        self.assertFalse(self.x.is_minimized(self.window), "the window was minimised")

    def attack(self, code):
        self.navigate(REFUSED_PAGE)
        try:
            report = self.server.run_js(ATTACKER + code, timeout=60)
            self.assertEqual(report["status"], "ok", report)
            return report["value"]
        finally:
            self.restore_window()
            self.navigate(ADMITTED_PAGE)

    def test_window_commands_as_the_page_and_the_x_server_see_them(self):
        self.assertEqual(self.invoke("desktop_window_minimize"), ("resolved", None))
        desktop.wait_until(lambda: self.x.is_minimized(self.window), what="minimised")
        self.assertEqual(self.invoke("desktop_window_minimize"), ("resolved", None), "minimise twice")
        self.restore_window()

        self.assertEqual(self.invoke("desktop_window_toggle_maximize"), ("resolved", None))
        desktop.wait_until(lambda: self.x.is_maximized(self.window), what="maximised")
        self.assertEqual(self.invoke("desktop_window_toggle_maximize"), ("resolved", None))
        desktop.wait_until(lambda: not self.x.is_maximized(self.window), what="restored")

        # Back to back, before the window manager has answered the first.
        report = self.server.run_js(
            "const t = 'desktop_window_toggle_maximize';"
            "return [await settle(quorin.invoke(t)), await settle(quorin.invoke(t))];")
        self.assertEqual([r["value"] for r in report["value"]], [None, None])
        time.sleep(1.0)
        self.assertFalse(self.x.is_maximized(self.window), "two toggles return to where it started")
        self.assertEqual(self.invoke("desktop_window_toggle_maximize"), ("resolved", None))
        desktop.wait_until(lambda: self.x.is_maximized(self.window), what="the record still follows the window")
        self.invoke("desktop_window_toggle_maximize")
        desktop.wait_until(lambda: not self.x.is_maximized(self.window), what="restored")

    def test_replies_from_an_admitted_page(self):
        cases = [
            ("plugin:app|version", "undefined", ("resolved", desktop.VERSION)),
            ("plugin:window|close", "undefined", ("rejected", ACL.format("plugin:window|close"))),
            ("plugin:app|name", "undefined", ("rejected", ACL.format("plugin:app|name"))),
            ("desktop_window_Minimize", "undefined", ("rejected", NOT_FOUND.format("desktop_window_Minimize"))),
            ("install_desktop_update", "undefined",
             ("rejected", "invalid args `downloadUrl` for command `install_desktop_update`: "
                          "command install_desktop_update missing required key downloadUrl")),
            ("install_desktop_update", "{downloadUrl: null}",
             ("rejected", "invalid args `downloadUrl` for command `install_desktop_update`: "
                          "invalid type: null, expected a string")),
            ("install_desktop_update", "[1, 2, 3]",
             ("rejected", "invalid args `downloadUrl` for command `install_desktop_update`: command "
                          "install_desktop_update expected a value for key downloadUrl but the IPC call used a bytes payload")),
            ("install_desktop_update", "new Uint8Array([104, 105])",
             ("rejected", "invalid args `downloadUrl` for command `install_desktop_update`: command "
                          "install_desktop_update expected a value for key downloadUrl but the IPC call used a bytes payload")),
            ("install_desktop_update", "{downloadUrl: 'ftp://example.com/x.exe'}", ("rejected", "invalid download url")),
        ]
        for cmd, args, expected in cases:
            with self.subTest(cmd=cmd, args=args):
                self.assertEqual(self.invoke(cmd, args), expected)

    def test_bad_input_gets_answers_and_the_window_stays_responsive(self):
        # A lone surrogate, and a burst of calls.
        status = self.invoke("nope\ud800", "{value: '\\ud800'}")
        self.assertEqual(status[0], "rejected")
        report = self.server.run_js("""
            const order = [];
            const calls = [];
            for (let i = 0; i < 3000; i++) {
              calls.push(quorin.invoke('nope' + i).then(() => order.push(['ok', i]), e => order.push([e, i])));
            }
            await Promise.all(calls);
            const inOrder = order.every((entry, i) => entry[1] === i && entry[0] === 'Command nope' + i + ' not found');
            return { settled: order.length, inOrder };
        """, timeout=120)
        self.assertEqual(report["value"], {"settled": 3000, "inOrder": True})
        self.assertEqual(self.invoke("plugin:app|version"), ("resolved", desktop.VERSION))

    def test_pages_of_other_origins_are_refused(self):
        try:
            for url in ("http://127.0.0.1:3000/agent.html", "http://localhost:3001/agent.html"):
                with self.subTest(url=url):
                    self.navigate(url)
                    for cmd in ("desktop_window_minimize", "plugin:app|version"):
                        self.assertEqual(self.invoke(cmd), ("rejected", ACL.format(cmd)))
                    self.assertFalse(self.x.is_minimized(self.window))
        finally:
            self.navigate("http://localhost:3000/agent.html")

    def test_a_subframe_is_judged_by_its_own_document(self):
        cases = [
            ("http://127.0.0.1:3000/frame-caller.html",
             {"status": "rejected", "value": ACL.format("plugin:app|version")},
             {"status": "rejected", "value": ACL.format("desktop_window_minimize")}),
            ("http://localhost:3000/frame-caller.html",
             {"status": "resolved", "value": desktop.VERSION},
             {"status": "resolved", "value": None}),
        ]
        for src, version, minimize in cases:
            with self.subTest(src=src):
                self.restore_window()
                self.server.eval(f"const f = document.createElement('iframe'); f.src = {json.dumps(src)};"
                                 "document.body.appendChild(f); return null;")
                report = self.server.wait_report(lambda r: r.get("frame") == src)
                self.assertTrue(report["hasQuorin"])
                self.assertEqual(report["plugin:app|version"], version)
                self.assertEqual(report["desktop_window_minimize"], minimize)
        self.restore_window()

    def test_a_call_sent_just_before_navigating_to_an_admitted_page_is_refused(self):
        self.navigate("http://127.0.0.1:3000/agent.html")
        self.server.eval("quorin.invoke('desktop_window_minimize');"
                         "location.href = 'http://localhost:3000/agent.html'; return null;")
        self.server.wait_report(lambda r: r.get("event") == "ready" and r.get("href", "").startswith("http://localhost:3000/"))
        time.sleep(1.0)
        self.assertFalse(self.x.is_minimized(self.window))

    def test_an_entry_point_kept_after_its_frame_navigated_is_refused(self):
        # A refused page keeps the library of a same-origin iframe, which then
        # navigates to an admitted address; the kept entry point must not speak for it.
        self.navigate("http://127.0.0.1:3000/agent.html")
        try:
            report = self.server.run_js("""
                const f = document.createElement('iframe');
                f.src = 'http://127.0.0.1:3000/blank.html';
                await new Promise(r => { f.onload = r; document.body.appendChild(f); });
                const kept = f.contentWindow.quorin;
                await new Promise(r => { f.onload = r; f.src = 'http://localhost:3000/blank.html'; });
                return await settle(kept.invoke('desktop_window_minimize'));
            """)
            self.assertEqual(report["value"]["status"], "rejected")
            time.sleep(0.5)
            self.assertFalse(self.x.is_minimized(self.window))
        finally:
            self.navigate("http://localhost:3000/agent.html")

    def test_a_frame_whose_navigation_never_commits_is_judged_by_its_document(self):
        # A refused frame sends itself towards an admitted address that never
        # becomes its document, and calls while the load is pending and after it ended.
        cases = [("answered 204", "http://localhost:3000/no-content", False),
                 ("unreachable host", "https://localhost/app", False),
                 ("stopped", "http://localhost:3000/hang", True)]
        for what, target, stop in cases:
            with self.subTest(what):
                outcomes = self.attack(f"""
                    const f = document.createElement('iframe');
                    f.src = 'http://127.0.0.1:3000/blank.html';
                    await new Promise(r => {{ f.onload = r; document.body.appendChild(f); }});
                    const w = f.contentWindow;
                    w.location.href = {json.dumps(target)};
                    const out = [];
                    for (let i = 0; i < 8; i++) {{
                      if (i === 2 && {json.dumps(stop)}) w.stop();
                      out.push(...await tryAll(grab(w), 'desktop_window_minimize'));
                      await pause(100);
                    }}
                    return out;
                """)
                self.assert_refused(outcomes, "desktop_window_minimize")

    def test_an_entry_point_of_the_initial_empty_document_never_speaks_for_its_successor(self):
        cases = [("load never commits", "http://localhost:3000/no-content"),
                 ("load commits", "http://localhost:3000/blank.html")]
        for what, target in cases:
            with self.subTest(what):
                outcomes = self.attack(f"""
                    const f = document.createElement('iframe');
                    document.body.appendChild(f);
                    const kept = grab(f.contentWindow);
                    const out = await tryAll(kept, 'desktop_window_minimize');
                    const loaded = new Promise(r => f.onload = r);
                    f.src = {json.dumps(target)};
                    for (let i = 0; i < 5; i++) {{
                      out.push(...await tryAll(kept, 'desktop_window_minimize'));
                      await pause(100);
                    }}
                    await Promise.race([loaded, pause(2000)]);
                    out.push(...await tryAll(kept, 'desktop_window_minimize'));
                    return out;
                """)
                self.assert_refused(outcomes, "desktop_window_minimize")

    def test_an_entry_point_kept_across_a_scriptless_document_is_refused(self):
        # The frame's next document runs no script, so nothing of it ever runs
        # to replace what the refused page kept.
        outcomes = self.attack("""
            const f = document.createElement('iframe');
            f.src = 'http://127.0.0.1:3000/blank.html';
            await new Promise(r => { f.onload = r; document.body.appendChild(f); });
            const kept = grab(f.contentWindow);
            f.sandbox = '';
            await new Promise(r => { f.onload = r; f.src = 'http://localhost:3000/blank.html'; });
            const out = [];
            for (let i = 0; i < 3; i++) out.push(...await tryAll(kept, 'desktop_window_minimize'));
            // And once the frame itself is gone.
            f.remove();
            out.push(...await tryAll(kept, 'desktop_window_minimize'));
            return out;
        """)
        self.assert_refused(outcomes, "desktop_window_minimize")

    # Where a title-bar gesture starts, in page coordinates, and how far a drag goes.
    TITLE_BAR = (300, 20)
    DRAG = (150, 100)

    def title_bar_point(self):
        """The page's title bar on screen. A page outside the app sits below
        the shell's own title strip, so the page's top is found from its height."""
        x0, y0, _, height = self.x.geometry(self.window)
        page_top = height - self.server.run_js("return innerHeight;")["value"]
        return x0 + self.TITLE_BAR[0], y0 + page_top + self.TITLE_BAR[1]

    def press_title_bar(self):
        x, y = self.title_bar_point()
        self.x.run(["xdotool", "mousemove", str(x), str(y)], check=True)
        self.x.run(["xdotool", "mousedown", "1"], check=True)
        return x, y

    def user_drags_title_bar(self):
        x, y = self.press_title_bar()
        time.sleep(0.3)
        for step in range(1, 6):
            self.x.run(["xdotool", "mousemove", str(x + self.DRAG[0] * step // 5), str(y + self.DRAG[1] * step // 5)])
            time.sleep(0.05)
        # Once more at the end, in case the window manager took the pointer after the last move.
        end = (x + self.DRAG[0], y + self.DRAG[1])
        for point in ((end[0] + 1, end[1]), end):
            time.sleep(0.2)
            self.x.run(["xdotool", "mousemove", str(point[0]), str(point[1])])
        time.sleep(0.2)
        self.x.run(["xdotool", "mouseup", "1"], check=True)

    def user_nudges_title_bar(self):
        """A press that moves less than the drag threshold, held a while: no move."""
        x, y = self.press_title_bar()
        for dx in (1, 2, 3, 2):
            time.sleep(0.1)
            self.x.run(["xdotool", "mousemove", str(x + dx), str(y + dx)])
        time.sleep(0.5)
        self.x.run(["xdotool", "mouseup", "1"], check=True)

    def user_clicks_title_bar(self):
        self.press_title_bar()
        self.x.run(["xdotool", "mouseup", "1"], check=True)

    def user_double_clicks_title_bar(self):
        x, y = self.title_bar_point()
        self.x.run(["xdotool", "mousemove", str(x), str(y)], check=True)
        self.x.run(["xdotool", "click", "--repeat", "2", "--delay", "80", "1"], check=True)

    def place_window(self):
        """Away from the screen's edges, where the window manager would hold a moved window back."""
        if self.x.is_maximized(self.window):
            self.invoke("desktop_window_toggle_maximize")
            desktop.wait_until(lambda: not self.x.is_maximized(self.window), what="restored")
        self.x.run(["xdotool", "windowmove", str(self.window), "100", "80"], check=True)
        desktop.wait_until(lambda: self.x.geometry(self.window)[:2] == (100, 80), timeout=5, what="window placed")
        return self.x.geometry(self.window)

    def test_only_a_users_gesture_on_an_admitted_top_level_page_moves_the_window(self):
        script_events = """
            const bar = document.getElementById('titlebar');
            for (const detail of [1, 2]) {
              bar.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0,
                                                               detail, clientX: 300, clientY: 20 }));
            }
            for (const type of ['mousedown', 'mousemove']) {
              bar.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, buttons: 1,
                                                      detail: 1, clientX: 300, clientY: 20, screenX: 900, screenY: 900 }));
            }
            return null;"""
        rewritten_stringify = """
            const original = JSON.stringify;
            JSON.stringify = () => '{"kind":"drag-double-click"}';
            try { await settle(quorin.invoke('plugin:app|version', {})); } finally { JSON.stringify = original; }
            return null;"""
        # The page's own view of its events: every press a double click, every
        # position far from the last, the button always held.
        rewrite_event_getters = """
            const define = (proto, name, value) => Object.defineProperty(proto, name, { get: () => value, configurable: true });
            define(UIEvent.prototype, 'detail', 2);
            define(MouseEvent.prototype, 'buttons', 1);
            define(MouseEvent.prototype, 'screenX', 5000);
            define(MouseEvent.prototype, 'screenY', 5000);
            return null;"""

        def with_rewritten_getters(user_action):
            def action():
                self.assertEqual(self.server.run_js(rewrite_event_getters)["status"], "ok")
                user_action()
            return action

        def script_moves_during_a_held_press():
            # The user holds the button still on the title bar; the page sends
            # moves with the button held; then the user moves a little, within
            # the threshold, which moves the window only if a move had begun.
            x, y = self.press_title_bar()
            try:
                time.sleep(0.2)
                self.assertEqual(self.server.run_js("""
                    for (let i = 1; i <= 5; i++) {
                      window.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, buttons: 1,
                                                                        screenX: 900 + 50 * i, screenY: 900 }));
                    }
                    return null;""")["status"], "ok")
                time.sleep(0.5)
                self.x.run(["xdotool", "mousemove", str(x + 3), str(y + 3)])
                time.sleep(0.3)
            finally:
                self.x.run(["xdotool", "mouseup", "1"], check=True)

        still, maximises, moves = "still", "maximises", "moves"
        cases = [(REFUSED_PAGE, "script-made events", script_events, still),
                 (REFUSED_PAGE, "rewritten JSON.stringify", rewritten_stringify, still),
                 (REFUSED_PAGE, "the user's drag", self.user_drags_title_bar, still),
                 (REFUSED_PAGE, "the user's double click", self.user_double_clicks_title_bar, still),
                 (ADMITTED_PAGE, "script-made events", script_events, still),
                 (ADMITTED_PAGE, "rewritten JSON.stringify", rewritten_stringify, still),
                 (ADMITTED_PAGE, "script-made moves during the user's press", script_moves_during_a_held_press, still),
                 (ADMITTED_PAGE, "the user's click", self.user_clicks_title_bar, still),
                 (ADMITTED_PAGE, "the user's click, event getters rewritten",
                  with_rewritten_getters(self.user_clicks_title_bar), still),
                 (ADMITTED_PAGE, "the user's press moved within the threshold", self.user_nudges_title_bar, still),
                 (ADMITTED_PAGE, "the user's drag", self.user_drags_title_bar, moves),
                 (ADMITTED_PAGE, "the user's double click", self.user_double_clicks_title_bar, maximises)]
        try:
            for page, how, action, effect in cases:
                with self.subTest(page=page, how=how):
                    self.navigate(page)
                    geometry = self.place_window()
                    if isinstance(action, str):
                        self.assertEqual(self.server.run_js(action)["status"], "ok")
                    else:
                        action()
                    if effect == moves:
                        # By the pointer's whole travel: the move starts where the button went down.
                        expected = (geometry[0] + self.DRAG[0], geometry[1] + self.DRAG[1])
                        desktop.wait_until(lambda: self.x.geometry(self.window)[:2] == expected, timeout=5,
                                           what=f"window at {expected}, now {self.x.geometry(self.window)}")
                        self.assertFalse(self.x.is_maximized(self.window))
                    elif effect == maximises:
                        desktop.wait_until(lambda: self.x.is_maximized(self.window), timeout=5, what="maximised")
                        # A press sooner than twice the double-click time after the
                        # first would be the third click of the same burst.
                        time.sleep(1.0)
                        self.user_double_clicks_title_bar()
                        desktop.wait_until(lambda: not self.x.is_maximized(self.window), timeout=5, what="restored")
                        desktop.wait_until(lambda: self.x.geometry(self.window) == geometry, timeout=5,
                                           what="the window back where it was")
                    else:
                        time.sleep(1.0)
                        self.assertFalse(self.x.is_maximized(self.window))
                        self.assertEqual(self.x.geometry(self.window), geometry)
        finally:
            self.navigate(ADMITTED_PAGE)

    def test_oversized_arguments_are_answered_in_the_page_and_the_window_stays_responsive(self):
        cmd = "install_desktop_update"
        cases = [("{downloadUrl: 'x'.repeat(5 * 1024 * 1024)}", ("rejected", TOO_LARGE.format(cmd))),
                 ("new Uint8Array(5 * 1024 * 1024)", ("rejected", TOO_LARGE.format(cmd))),
                 # Fewer characters than the limit, more bytes once encoded.
                 ("{downloadUrl: '\\u00e9'.repeat(2.5 * 1024 * 1024)}", ("rejected", TOO_LARGE.format(cmd))),
                 ("{downloadUrl: 'x'.repeat(1024 * 1024)}", ("rejected", "invalid download url")),
                 ("{downloadUrl: 'x'.repeat(3 * 1024 * 1024)}", ("rejected", "invalid download url"))]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(self.invoke(cmd, args), expected)

        # A refused frame sends an oversized call and a large one while the page
        # keeps calling; every call is answered.
        report = self.server.run_js("""
            const f = document.createElement('iframe');
            f.src = 'http://127.0.0.1:3000/oversized-caller.html';
            document.body.appendChild(f);
            const answers = [];
            for (let i = 0; i < 20; i++) answers.push((await settle(quorin.invoke('plugin:app|version'))).value);
            return answers;
        """, timeout=60)
        self.assertEqual(report["value"], [desktop.VERSION] * 20)
        frame = self.server.wait_report(lambda r: r.get("frame") == "oversized", timeout=60)
        self.assertEqual(frame["over"], {"status": "rejected", "value": TOO_LARGE.format(cmd)})
        self.assertEqual(frame["large"], {"status": "rejected", "value": ACL.format(cmd)})
        self.server.run_js("document.querySelectorAll('iframe').forEach(f => f.remove()); return null;")

    def test_a_large_argument_is_read_where_page_scripts_cannot_reach(self):
        # The page replaces the string methods a reader in its own world would
        # use, and those that cut a long string out of its JSON text, and makes
        # the first places of every array setters that drop what is stored;
        # had any been used, the arguments would come out as broken JSON.
        report = self.server.run_js("""
            const proto = String.prototype;
            const saved = [proto.substring, proto.slice, proto.charCodeAt, proto.indexOf];
            proto.substring = proto.slice = function () { return '"}'; };
            proto.charCodeAt = function () { return 0x22; };
            proto.indexOf = function () { return 1; };
            for (const at of ["0", "1", "2"]) {
              Object.defineProperty(Array.prototype, at, {set() {}, get() { return '"'; }, configurable: true});
            }
            try {
              return await settle(quorin.invoke('install_desktop_update', {downloadUrl: 'x'.repeat(200000)}));
            } finally {
              [proto.substring, proto.slice, proto.charCodeAt, proto.indexOf] = saved;
              for (const at of ["0", "1", "2"]) delete Array.prototype[at];
            }
        """)
        self.assertEqual(report["value"], {"status": "rejected", "value": "invalid download url"})

    def test_title_bar_drags_the_window(self):
        x0, y0, _, _ = self.x.geometry(self.window)
        for start, moved in (((300, 20), True), (None, False)):
            with self.subTest(drag_region=moved):
                x0, y0, _, _ = self.x.geometry(self.window)
                if start is None:
                    rect = self.server.run_js("const r = document.getElementById('nodrag').getBoundingClientRect();"
                                              "return [r.left + 5, r.top + 5];")["value"]
                    start = (int(rect[0]), int(rect[1]))
                self.x.run(["xdotool", "mousemove", str(x0 + start[0]), str(y0 + start[1])], check=True)
                self.x.run(["xdotool", "mousedown", "1"], check=True)
                time.sleep(0.3)
                for step in range(1, 6):
                    self.x.run(["xdotool", "mousemove", str(x0 + start[0] + 30 * step), str(y0 + start[1] + 20 * step)])
                    time.sleep(0.05)
                self.x.run(["xdotool", "mouseup", "1"], check=True)
                if moved:
                    desktop.wait_until(lambda: self.x.geometry(self.window)[:2] != (x0, y0), timeout=5, what="move")
                else:
                    time.sleep(0.5)
                    self.assertEqual(self.x.geometry(self.window)[:2], (x0, y0))

    def test_zz_close_replies_then_exits_zero(self):
        report = self.server.run_js("return await settle(quorin.invoke('desktop_window_close'));")
        self.assertEqual(report["value"], {"status": "resolved", "value": None})
        self.assertEqual(self.shell.wait_exit(), 0)


if __name__ == "__main__":
    desktop.main()
