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


class Bridge(desktop.DesktopCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server.extra_pages["/frame-caller.html"] = FRAME_CALLER
        cls.server.extra_pages["/oversized-caller.html"] = OVERSIZED_CALLER
        cls.other_port = desktop.TestServer(3001, primary=cls.server)
        cls.shell = desktop.Shell(cls.x, BINARY)
        cls.window = cls.shell.wait_window()
        cls.server.wait_report(lambda r: r.get("event") == "ready")

    @classmethod
    def tearDownClass(cls):
        cls.shell.close()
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

    def navigate(self, url):
        self.server.eval(f"location.href = {json.dumps(url)}; return null;")
        return self.server.wait_report(lambda r: r.get("event") == "ready" and r.get("href") == url)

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
            ("plugin:app|version", "undefined", ("resolved", "0.1.3")),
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
        self.assertEqual(self.invoke("plugin:app|version"), ("resolved", "0.1.3"))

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
             {"status": "resolved", "value": "0.1.3"},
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

    def user_drags_title_bar(self):
        x0, y0, _, _ = self.x.geometry(self.window)
        self.x.run(["xdotool", "mousemove", str(x0 + 300), str(y0 + 20)], check=True)
        self.x.run(["xdotool", "mousedown", "1"], check=True)
        time.sleep(0.3)
        for step in range(1, 6):
            self.x.run(["xdotool", "mousemove", str(x0 + 300 + 30 * step), str(y0 + 20 + 20 * step)])
            time.sleep(0.05)
        self.x.run(["xdotool", "mouseup", "1"], check=True)

    def user_double_clicks_title_bar(self):
        x0, y0, _, _ = self.x.geometry(self.window)
        self.x.run(["xdotool", "mousemove", str(x0 + 300), str(y0 + 20)], check=True)
        self.x.run(["xdotool", "click", "--repeat", "2", "--delay", "80", "1"], check=True)

    def test_only_a_users_gesture_on_an_admitted_top_level_page_moves_the_window(self):
        script_events = """
            const bar = document.getElementById('titlebar');
            for (const detail of [1, 2]) {
              bar.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0,
                                                               detail, clientX: 300, clientY: 20 }));
            }
            return null;"""
        rewritten_stringify = """
            const original = JSON.stringify;
            JSON.stringify = () => '{"kind":"drag-double-click"}';
            try { await settle(quorin.invoke('plugin:app|version', {})); } finally { JSON.stringify = original; }
            return null;"""
        user_drag = self.user_drags_title_bar
        user_double_click = self.user_double_clicks_title_bar
        cases = [(REFUSED_PAGE, "script-made events", script_events, False),
                 (REFUSED_PAGE, "rewritten JSON.stringify", rewritten_stringify, False),
                 (REFUSED_PAGE, "the user's drag", user_drag, False),
                 (REFUSED_PAGE, "the user's double click", user_double_click, False),
                 (ADMITTED_PAGE, "script-made events", script_events, False),
                 (ADMITTED_PAGE, "rewritten JSON.stringify", rewritten_stringify, False),
                 (ADMITTED_PAGE, "the user's drag", user_drag, True)]
        try:
            for page, how, action, moves in cases:
                with self.subTest(page=page, how=how):
                    self.navigate(page)
                    geometry = self.x.geometry(self.window)
                    if isinstance(action, str):
                        self.assertEqual(self.server.run_js(action)["status"], "ok")
                    else:
                        action()
                    if moves:
                        desktop.wait_until(lambda: self.x.geometry(self.window)[:2] != geometry[:2], timeout=5,
                                           what="move")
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
        self.assertEqual(report["value"], ["0.1.3"] * 20)
        frame = self.server.wait_report(lambda r: r.get("frame") == "oversized", timeout=60)
        self.assertEqual(frame["over"], {"status": "rejected", "value": TOO_LARGE.format(cmd)})
        self.assertEqual(frame["large"], {"status": "rejected", "value": ACL.format(cmd)})
        self.server.run_js("document.querySelectorAll('iframe').forEach(f => f.remove()); return null;")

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
