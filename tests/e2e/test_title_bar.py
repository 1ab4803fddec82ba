"""The page's own title bar behaves as a native one: the window's state
reaches it (getState() and the quorinwindowstate event follow the window
whatever changed it: the title bar's double click, a taskbar's request to
the window manager, the window manager's key, minimising, full screen,
another window taking the focus), and a right click on it opens the window
menu. Pages outside the app get none of this."""
import json
import subprocess
import time

import desktop

ACL = "Command plugin:window|state not allowed by ACL"
FOREIGN_PAGE = "http://127.0.0.1:3000/agent.html"
APP_PAGE = "http://localhost:3000/agent.html"
desktop.binary_from_argv()
MAXIMIZED = ("_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ")
# A frame's own call, reported with the frame's address.
STATE_CALLER = """<!doctype html><meta charset="utf-8"><script>
(async () => {
  const out = { frame: location.href };
  try { out.state = { status: "resolved", value: await window.quorin.window.getState() }; }
  catch (e) { out.state = { status: "rejected", value: e }; }
  fetch("http://localhost:3000/report", { method: "POST", body: JSON.stringify(out) });
})();
</script>"""
RECORD = """
    window.__states = [];
    addEventListener('quorinwindowstate', (e) => window.__states.push(e.detail));
    return await settle(window.quorin.window.getState());"""


class TitleBarCase(desktop.SharedShellCase):
    """Each test starts on the app's page in a restored window in front."""

    def setUp(self):
        super().setUp()
        self.navigate(APP_PAGE)
        self.restore()

    def restore(self):
        if self.x.is_maximized(self.window):
            self.x.request_wm_state(self.window, 0, *MAXIMIZED)
        self.x.run(["xdotool", "windowactivate", str(self.window)])
        desktop.wait_until(lambda: self.x.active_window() == self.window and not self.x.is_maximized(self.window)
                           and not self.x.is_minimized(self.window), what="a restored window in front")


class WindowState(TitleBarCase):
    pages = {"/state-caller.html": STATE_CALLER}

    def record(self):
        report = self.server.run_js(RECORD)
        self.assertEqual(report["status"], "ok", report)
        return report["value"]

    def states(self):
        return self.server.run_js("return window.__states;")["value"]

    def wait_event(self, **expected):
        """The events since the last call end with one that shows `expected`."""
        def arrived():
            states = self.states()
            if states and all(states[-1][key] == value for key, value in expected.items()):
                return states[-1]
            return None
        state = desktop.wait_until(arrived, what=f"an event showing {expected}")
        self.server.run_js("window.__states = []; return null;")
        self.assertEqual(set(state), {"maximized", "minimized", "fullscreen", "focused"})
        return state

    def double_click_title_bar(self):
        # Clicks sooner than twice the double-click time after the last ones
        # would count as the third and fourth of the same burst.
        time.sleep(1.0)
        x0, y0, _, _ = self.x.geometry(self.window)
        self.x.run(["xdotool", "mousemove", str(x0 + 300), str(y0 + 20), "click", "--repeat", "2", "--delay", "80",
                    "1"], check=True)

    def test_the_state_follows_every_route(self):
        first = self.record()
        self.assertEqual(first, {"status": "resolved",
                                 "value": {"maximized": False, "minimized": False, "fullscreen": False,
                                           "focused": True}})
        routes = [
            ("the title bar's double click", self.double_click_title_bar),
            ("a taskbar's request", lambda: self.x.request_wm_state(self.window, 2, *MAXIMIZED)),
            ("the window manager's key",
             lambda: self.x.run(["xdotool", "key", "--clearmodifiers", desktop.XSession.MAXIMIZE_KEY], check=True)),
        ]
        for what, route in routes:
            with self.subTest(what):
                route()
                self.assertTrue(self.wait_event(maximized=True)["focused"])
                desktop.wait_until(lambda: self.x.is_maximized(self.window), what="maximised")
                route()
                self.wait_event(maximized=False)
                desktop.wait_until(lambda: not self.x.is_maximized(self.window), what="restored")
        report = self.server.run_js("return await window.quorin.window.getState();")
        self.assertFalse(report["value"]["maximized"])

        with self.subTest("minimise and restore"):
            self.x.run(["xdotool", "windowminimize", str(self.window)], check=True)
            self.assertFalse(self.wait_event(minimized=True)["maximized"])
            self.x.run(["xdotool", "windowactivate", str(self.window)], check=True)
            self.wait_event(minimized=False, focused=True)

        with self.subTest("full screen"):
            self.x.request_wm_state(self.window, 1, "_NET_WM_STATE_FULLSCREEN")
            self.wait_event(fullscreen=True)
            self.x.request_wm_state(self.window, 0, "_NET_WM_STATE_FULLSCREEN")
            self.wait_event(fullscreen=False)

        with self.subTest("focus to another window and back"):
            other = subprocess.Popen(["xmessage", "-geometry", "400x200+0+0", "in front"], env=self.x.env)
            try:
                self.assertFalse(self.wait_event(focused=False)["minimized"])
            finally:
                other.kill()
            self.x.run(["xdotool", "windowactivate", str(self.window)])
            self.wait_event(focused=True)

    def test_pages_outside_the_app_get_neither_the_state_nor_its_changes(self):
        for origin, expected in (("http://127.0.0.1:3000", {"status": "rejected", "value": ACL}),
                                 ("http://localhost:3000", {"status": "resolved", "value": {
                                     "maximized": False, "minimized": False, "fullscreen": False,
                                     "focused": True}})):
            with self.subTest(frame=origin):
                src = origin + "/state-caller.html"
                self.server.eval(f"const f = document.createElement('iframe'); f.src = {json.dumps(src)};"
                                 "document.body.appendChild(f); return null;")
                self.assertEqual(self.server.wait_report(lambda r: r.get("frame") == src)["state"], expected)

        with self.subTest("a foreign top-level page"):
            self.navigate(FOREIGN_PAGE)
            self.assertEqual(self.record(), {"status": "rejected", "value": ACL})
            self.x.request_wm_state(self.window, 1, *MAXIMIZED)
            desktop.wait_until(lambda: self.x.is_maximized(self.window), what="maximised")
            # The app, back in the window, hears the next change: by then the
            # foreign page would have heard the one before it.
            self.navigate(APP_PAGE)
            self.assertTrue(self.record()["value"]["maximized"])
            self.x.request_wm_state(self.window, 0, *MAXIMIZED)
            self.wait_event(maximized=False)
            self.navigate(FOREIGN_PAGE)
            self.assertEqual(self.record(), {"status": "rejected", "value": ACL})
            self.x.request_wm_state(self.window, 1, *MAXIMIZED)
            desktop.wait_until(lambda: self.x.is_maximized(self.window), what="maximised")
            self.x.request_wm_state(self.window, 0, *MAXIMIZED)
            desktop.wait_until(lambda: not self.x.is_maximized(self.window), what="restored")
            self.server.run_js("await new Promise((r) => setTimeout(r, 300)); return null;")
            self.assertEqual(self.states(), [])


class WindowMenu(TitleBarCase):
    """Openbox announces no _GTK_SHOW_WINDOW_MENU, so the shell's own menu
    opens; its entries answer to their mnemonics as the window manager's do."""

    def right_click(self, page_x, page_y):
        """A real right click at a point of the page, which a foreign page has below the strip."""
        x0, y0, _, height = self.x.geometry(self.window)
        page_top = height - self.server.run_js("return innerHeight;")["value"]
        self.x.run(["xdotool", "mousemove", str(x0 + page_x), str(y0 + page_top + page_y), "click", "3"], check=True)

    def choose(self, mnemonic):
        # Once the menu has the keyboard, its entry's letter chooses it.
        self.x.run(["xdotool", "sleep", "0.5", "key", mnemonic], check=True)

    def test_a_right_click_on_the_title_bar_opens_the_window_menu(self):
        self.right_click(300, 20)
        self.choose("x")
        desktop.wait_until(lambda: self.x.is_maximized(self.window), what="maximised from the menu")
        self.right_click(300, 20)
        self.choose("r")
        desktop.wait_until(lambda: not self.x.is_maximized(self.window), what="restored from the menu")
        self.right_click(300, 20)
        self.choose("n")
        desktop.wait_until(lambda: self.x.is_minimized(self.window), what="minimised from the menu")

    def test_no_window_menu_off_the_title_bar_for_scripts_or_for_foreign_pages(self):
        self.server.run_js(RECORD)
        attempts = [
            ("the title bar's button, which does not drag", lambda: self.right_click(60, 20)),
            ("the page below the title bar", lambda: self.right_click(300, 200)),
            ("a contextmenu event the page made", lambda: self.server.run_js(
                "document.getElementById('titlebar').dispatchEvent(new MouseEvent('contextmenu', "
                "{bubbles: true, cancelable: true, clientX: 300, clientY: 20, button: 2})); return null;")),
        ]
        for what, attempt in attempts:
            with self.subTest(what):
                attempt()
                self.choose("n")
                self.x.run(["xdotool", "key", "Escape"])
        # The menu still opens on the title bar; nothing before it minimised the window.
        self.right_click(300, 20)
        self.choose("x")
        desktop.wait_until(lambda: self.x.is_maximized(self.window), what="maximised from the menu")
        states = desktop.wait_until(lambda: self.server.run_js("return window.__states;")["value"],
                                    what="the maximise event")
        self.assertFalse(any(state["minimized"] for state in states), states)

        with self.subTest("a foreign top-level page"):
            self.restore()
            self.navigate(FOREIGN_PAGE)
            self.right_click(300, 20)
            self.choose("x")
            # The app, back in the window, is where the next right click lands.
            self.x.run(["xdotool", "key", "Escape"])
            self.navigate(APP_PAGE)
            self.assertFalse(self.x.is_maximized(self.window), "the foreign page's title bar opened a menu")


# A page whose every pixel is a marked window button of the kind in its query.
MARKED_PAGE = """<!doctype html><meta charset="utf-8"><body style="margin:0"><button style="position:fixed;
inset:0;width:100vw;height:100vh"></button><script>
document.querySelector("button").dataset.quorinWindowControl = new URLSearchParams(location.search).get("kind");
</script><script src="/agent.js"></script>"""


class MarkedButtons(TitleBarCase):
    """On Linux the page's own buttons act through its own calls: marking
    them gives no page a way to the window."""
    pages = {"/marked.html": MARKED_PAGE}

    def click_middle(self):
        x0, y0, width, height = self.x.geometry(self.window)
        self.x.run(["xdotool", "mousemove", str(x0 + width // 2), str(y0 + height // 2), "click", "1"], check=True)

    def test_marks_of_foreign_pages_and_frames_do_nothing(self):
        for kind in ("minimize", "maximize", "close"):
            with self.subTest(page="foreign", kind=kind):
                self.navigate(f"http://127.0.0.1:3000/marked.html?kind={kind}")
                self.server.run_js("await new Promise((r) => requestAnimationFrame(r)); return null;")
                self.click_middle()
                self.navigate(APP_PAGE)
            with self.subTest(page="a frame in the app's page", kind=kind):
                src = f"http://127.0.0.1:3000/marked.html?kind={kind}"
                self.server.eval(f"const f = document.createElement('iframe'); f.src = {json.dumps(src)};"
                                 "f.style.cssText = 'position:fixed;inset:0;width:100vw;height:100vh;border:0';"
                                 "f.onload = () => fetch('/report', {method: 'POST', body: '{\"framed\":true}'});"
                                 "document.body.appendChild(f); return null;")
                self.server.wait_report(lambda r: r.get("framed"))
                self.click_middle()
                # The app's page still answers: the click went nowhere else.
                self.navigate(APP_PAGE)
            self.assertIsNone(self.shell.process.poll(), "the window was closed")
            self.assertFalse(self.x.is_maximized(self.window) or self.x.is_minimized(self.window))


if __name__ == "__main__":
    desktop.main()
