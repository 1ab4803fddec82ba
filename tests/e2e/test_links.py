"""Links out of the app and the way back, in the real shell: new windows reach
the desktop's URL handler only for the app's user gestures, the app's links out
open in the browser while the app stays, and a foreign top-level page gets the
shell's own title strip, which no page script can drive."""
import json
import os
import tempfile
from urllib.parse import quote

import desktop

BINARY = desktop.binary_from_argv()

SCREENSHOT_DIR = os.environ.get("QUORIN_SCREENSHOT_DIR", tempfile.gettempdir())
ADMITTED = "http://localhost:3000"
REFUSED = "http://127.0.0.1:3000"  # the same server under a host the access table does not list
APP_ADDRESS = "http://localhost:3000/"  # where the dev build's main window opens
REFUSAL = "refused to open a new window"
LOGGED = object()
ACL = "Command {} not allowed by ACL"
STRIP_HEIGHT = desktop.STRIP_HEIGHT

# A frame whose whole area is one control: a link (with `target` and `rel`
# from the query), with `#open` a button that calls window.open, or with
# `#blur` a text field whose page opens a window when the frame loses focus.
FRAME = """<!doctype html><meta charset="utf-8">
<body style="margin:0"><script>
const q = new URLSearchParams(location.search);
const style = "display:block;width:100vw;height:100vh;border:0;background:#fde";
if (location.hash === "#open") {
  const b = document.createElement("button");
  b.style = style; b.textContent = "open";
  b.onclick = () => window.open(q.get("href"));
  document.body.appendChild(b);
} else if (location.hash === "#blur") {
  // Runs inside the input the user gives the page around it, without a Referer.
  const i = document.createElement("input");
  i.style = style;
  document.body.appendChild(i);
  window.onblur = () => window.open(q.get("href"), "_blank", "noreferrer");
} else {
  const a = document.createElement("a");
  a.style = style; a.textContent = "link"; a.href = q.get("href");
  if (q.get("target")) a.target = q.get("target");
  if (q.get("rel")) a.rel = q.get("rel");
  document.body.appendChild(a);
}
</script>"""


class Links(desktop.DesktopCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server.extra_pages["/frame.html"] = FRAME
        cls.server.responses["/go/away"] = (302, {"Location": f"{REFUSED}/agent.html?signed-in"}, b"")

    def setUp(self):
        super().setUp()
        self.home = tempfile.mkdtemp(prefix="quorin-e2e-")
        self.record = desktop.prepare_url_handler(self.home)
        self.shell = desktop.Shell(self.x, BINARY, home=self.home)
        self.window = self.shell.wait_window()
        self.server.wait_report(lambda r: r.get("event") == "ready")

    def tearDown(self):
        self.shell.close()

    # --- helpers -------------------------------------------------------------
    def opened(self):
        return desktop.recorded_lines(self.record)

    def refusals(self):
        return self.shell.stderr().count(REFUSAL)

    def click_at(self, left, top):
        x, y, _, _ = self.x.page_rect(self.window)
        self.click_screen(x + int(left), y + int(top))

    def click_screen(self, x, y):
        self.x.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)

    def add_control(self, html):
        """Adds a large control to the admitted page; returns where to click it."""
        report = self.server.run_js(f"""
            document.querySelectorAll('.control').forEach(e => e.remove());
            const box = document.createElement('div');
            box.className = 'control';
            box.style = 'position:fixed;left:500px;top:300px;width:240px;height:80px';
            box.innerHTML = {json.dumps(html)};
            box.firstElementChild.style = 'display:block;width:100%;height:100%;background:#def';
            document.body.appendChild(box);
            return [620, 340];""")
        self.assertEqual(report["status"], "ok", report)
        return report["value"]

    def add_frame(self, src):
        """Adds an iframe to the admitted page; returns where to click inside it."""
        report = self.server.run_js(f"""
            document.querySelectorAll('.control').forEach(e => e.remove());
            const f = document.createElement('iframe');
            f.className = 'control';
            f.style = 'position:fixed;left:100px;top:100px;width:300px;height:200px;border:0';
            f.src = {json.dumps(src)};
            await new Promise(r => {{ f.onload = r; document.body.appendChild(f); }});
            return [250, 200];""")
        self.assertEqual(report["status"], "ok", report)
        return report["value"]

    def click_while_frame_blurs(self, src):
        """Focuses a frame of `src` with the user's click, then the user clicks elsewhere in the app."""
        frame = self.add_frame(src)
        self.click_at(*frame)
        self.click_at(700, 500)

    # --- new windows ---------------------------------------------------------
    def test_new_windows_reach_the_url_handler_only_for_the_apps_user_gestures(self):
        def frame_src(origin, href, target="_blank", rel="", mode=""):
            src = f"{origin}/frame.html?href={quote(href, safe='')}&target={target}&rel={rel}"
            return src + (f"#{mode}" if mode else "")

        # (what, attempt, outcome): the address the handler must get, or
        # LOGGED for the shell's refusal.
        cases = [
            ("the user clicks a target=_blank link in the app",
             lambda: self.click_at(*self.add_control(
                 '<a target="_blank" href="https://example.test/help?topic=a%20b#part">Help</a>')),
             "https://example.test/help?topic=a%20b#part"),
            ("the app's script calls window.open without a user action",
             lambda: self.server.run_js("return window.open('https://example.test/scripted');"),
             LOGGED),
            ("the app's script clicks a target=_blank link without a user action",
             lambda: self.server.run_js(
                 "const a = document.createElement('a'); a.target = '_blank';"
                 "a.href = 'https://example.test/script-click'; document.body.appendChild(a); a.click();"
                 "return null;"),
             LOGGED),
            ("the user clicks a rel=noreferrer target=_blank link in the app",
             lambda: self.click_at(*self.add_control(
                 '<a target="_blank" rel="noopener noreferrer" href="http://example.test/plain">Open</a>')),
             "http://example.test/plain"),
            ("the user clicks a target=_blank link in a refused frame",
             lambda: self.click_at(*self.add_frame(frame_src(REFUSED, "https://example.test/from-frame"))),
             LOGGED),
            ("the user clicks a rel=noreferrer target=_blank link in a refused frame",
             lambda: self.click_at(*self.add_frame(
                 frame_src(REFUSED, "https://example.test/from-frame-noreferrer", rel="noreferrer"))),
             LOGGED),
            ("the user clicks a button in a refused frame that calls window.open",
             lambda: self.click_at(*self.add_frame(
                 frame_src(REFUSED, "https://example.test/from-frame-open", mode="open"))),
             LOGGED),
            ("the user clicks in the app while a refused frame opens a window as it loses focus",
             lambda: self.click_while_frame_blurs(frame_src(REFUSED, "https://example.test/on-blur", mode="blur")),
             LOGGED),
            ("the user clicks a button in the app that calls window.open",
             lambda: self.click_at(*self.add_control(
                 "<button onclick=\"window.open('https://example.test/opened?by=script')\">Open</button>")),
             "https://example.test/opened?by=script"),
            ("the user clicks a target=_blank mail link in the app",
             lambda: self.click_at(*self.add_control(
                 '<a target="_blank" href="mailto:help@example.test?subject=Hello%20there">Mail</a>')),
             "mailto:help@example.test?subject=Hello%20there"),
            ("the user clicks a target=_blank link to an address of another scheme",
             lambda: self.click_at(*self.add_control('<a target="_blank" href="ftp://example.test/file">FTP</a>')),
             LOGGED),
            ("the user clicks a target=_blank link in an admitted frame",
             lambda: self.click_at(*self.add_frame(frame_src(ADMITTED, "https://example.test/from-app-frame"))),
             "https://example.test/from-app-frame"),
        ]
        expected = []
        for what, attempt, outcome in cases:
            with self.subTest(what):
                before = self.refusals()
                attempt()
                if outcome is LOGGED:
                    desktop.wait_until(lambda: self.refusals() > before, what=f"the refusal of: {what}")
                else:
                    expected.append(outcome)
                    desktop.wait_until(lambda: len(self.opened()) >= len(expected), what=f"the handler for: {what}")
                self.assertEqual(self.opened(), expected)
        # The handler is reached in order: one more link the user opens comes
        # after anything a request that should have opened nothing made.
        self.click_at(*self.add_control('<a target="_blank" href="https://example.test/last">Last</a>'))
        expected.append("https://example.test/last")
        desktop.wait_until(lambda: len(self.opened()) >= len(expected), what="the last link's handler")
        self.assertEqual(self.opened(), expected)
        self.assertEqual(len(self.x.windows_of(self.shell.process.pid)), 1, "never a second app window")

    # --- links out of the app ------------------------------------------------
    def test_a_link_the_user_clicks_out_of_the_app_opens_in_the_browser_and_the_app_stays(self):
        self.server.run_js("window.stayed = true; return null;")
        cases = [
            (f"{REFUSED}/blank.html?clicked", f"{REFUSED}/blank.html?clicked"),
            ("mailto:team@example.test", "mailto:team@example.test"),
        ]
        expected = []
        for href, address in cases:
            with self.subTest(href):
                self.click_at(*self.add_control(f'<a href="{href}">out</a>'))
                expected.append(address)
                desktop.wait_until(lambda: len(self.opened()) >= len(expected), what="the handler")
                self.assertEqual(self.opened(), expected)
                href_now, stayed = self.server.run_js("return [location.href, window.stayed === true];")["value"]
                self.assertTrue(href_now.startswith(ADMITTED), href_now)
                self.assertTrue(stayed, "the app's page is the one that was there")
        # Links that lead a frame elsewhere move that frame, not the app, and
        # open nothing: one inside a foreign frame, and one of the app's own
        # that targets a frame by name.
        pane = f"{REFUSED}/frame.html?href=" + quote(f"{REFUSED}/blank.html?in-frame", safe="") + "&target="
        cases = [
            ("a link inside a foreign frame", pane, None, (250, 200)),
            ("an app link into a named frame", f"{REFUSED}/blank.html",
             f'<a target="pane" href="{REFUSED}/blank.html?into-pane">into the pane</a>', (620, 340)),
        ]
        for what, src, link, point in cases:
            with self.subTest(what):
                self.server.run_js("""
                    document.querySelectorAll('.control').forEach(e => e.remove());
                    const f = document.createElement('iframe');
                    f.className = 'control'; f.name = 'pane';
                    f.style = 'position:fixed;left:100px;top:100px;width:300px;height:200px;border:0';
                    f.src = %s;
                    await new Promise(r => { f.onload = r; document.body.appendChild(f); });
                    window.frameLoads = 0; f.onload = () => window.frameLoads++;
                    return null;""" % json.dumps(src))
                if link:
                    self.server.run_js("""
                        const box = document.createElement('div');
                        box.className = 'control';
                        box.style = 'position:fixed;left:500px;top:300px;width:240px;height:80px';
                        box.innerHTML = %s;
                        box.firstElementChild.style = 'display:block;width:100%%;height:100%%;background:#def';
                        document.body.appendChild(box);
                        return null;""" % json.dumps(link))
                self.click_at(*point)
                desktop.wait_until(lambda: self.server.run_js("return window.frameLoads;")["value"] == 1,
                                   what="the frame's navigation")
                # A link the user then opens is the next thing the handler gets.
                marker = f"{REFUSED}/blank.html?after-{len(expected)}"
                self.click_at(*self.add_control(f'<a href="{marker}">out</a>'))
                expected.append(marker)
                desktop.wait_until(lambda: len(self.opened()) >= len(expected), what="the next link's handler")
                self.assertEqual(self.opened(), expected)
                self.assertEqual(self.server.run_js("return window.stayed === true;")["value"], True)

    # --- the title strip -----------------------------------------------------
    def strip_shown(self):
        """The page area of the current page is shorter than the window by the strip."""
        _, _, _, height = self.x.page_rect(self.window)
        inner = self.server.run_js("return innerHeight;")["value"]
        if inner == height - STRIP_HEIGHT:
            return True
        self.assertEqual(inner, height, "the page fills the window when there is no strip")
        return False

    def back_button(self):
        """Where the "Back to QUORIN" button is on screen."""
        button = self.x.strip_back_button(self.window)
        self.assertIsNotNone(button, "the Back button is drawn")
        return button

    def leave_for_foreign_page(self):
        """The app's own navigation (a script, then a server redirect) to a page outside the table."""
        self.server.drain()
        self.server.run_js("setTimeout(() => location.href = '/go/away', 50); return null;")
        self.server.wait_report(lambda r: r.get("event") == "ready" and r.get("href", "").startswith(REFUSED))

    def test_a_redirect_to_a_foreign_page_shows_the_strip_and_back_returns_to_the_app(self):
        self.assertFalse(self.strip_shown())
        self.leave_for_foreign_page()
        desktop.wait_until(self.strip_shown, what="the title strip")
        os.makedirs(SCREENSHOT_DIR, exist_ok=True)
        self.x.screenshot(os.path.join(SCREENSHOT_DIR, "title-strip.png"))
        geometry = self.x.geometry(self.window)

        # The foreign page's scripts try to drive the window and the strip.
        report = self.server.run_js("""
            const out = {};
            for (const cmd of ["desktop_window_minimize", "desktop_window_toggle_maximize", "desktop_window_close"]) {
              out[cmd] = await settle(window.quorin.invoke(cmd));
            }
            // Made-up input where the strip and its buttons are (above the page
            // and along its top), as mouse, pointer and key events.
            for (const y of [-30, -18, -1, 0, 5, 18]) {
              for (const x of [10, 200, innerWidth - 130, innerWidth - 69, innerWidth - 23]) {
                for (const type of ["pointerdown", "mousedown", "mousemove", "pointerup", "mouseup", "click", "dblclick"]) {
                  const init = { bubbles: true, cancelable: true, clientX: x, clientY: y, screenX: x, screenY: y,
                                 button: 0, buttons: 1, detail: type === "dblclick" ? 2 : 1 };
                  const event = type.startsWith("pointer") ? new PointerEvent(type, init) : new MouseEvent(type, init);
                  (document.elementFromPoint(x, Math.max(y, 0)) || document).dispatchEvent(event);
                  window.dispatchEvent(event);
                }
              }
            }
            for (const key of ["F4", "Escape", "Enter", " "]) {
              document.dispatchEvent(new KeyboardEvent("keydown", { key, altKey: key === "F4", bubbles: true }));
            }
            window.moveTo(0, 0);
            window.resizeBy(-300, -300);
            window.close();
            // Answered through the desktop process after it took all of the above.
            out.after = await settle(window.quorin.invoke("plugin:app|version"));
            // Claiming the app's address without leaving the page.
            history.replaceState(null, "", "/agent.html?app");
            try { history.pushState(null, "", "%s/"); } catch (e) { out.pushState = String(e.name); }
            return out;""" % ADMITTED)
        self.assertEqual(report["status"], "ok", report)
        self.assertEqual(report["value"].pop("pushState"), "SecurityError")
        self.assertEqual(report["value"].pop("after")["status"], "rejected")
        for cmd, outcome in report["value"].items():
            self.assertEqual(outcome, {"status": "rejected", "value": ACL.format(cmd)})
        self.assertIsNone(self.shell.process.poll(), "the shell is still running")
        self.assertEqual(self.x.geometry(self.window), geometry)
        self.assertFalse(self.x.is_minimized(self.window))
        self.assertFalse(self.x.is_maximized(self.window))
        self.assertTrue(self.strip_shown(), "the strip is still there")

        # The strip moves the window, maximises, restores and minimises it.
        x, y, width, _ = self.x.page_rect(self.window)
        self.x.drag((x + 300, y + STRIP_HEIGHT // 2), (x + 420, y + STRIP_HEIGHT // 2 + 60),
                    until=lambda: self.x.geometry(self.window)[:2] != geometry[:2], what="the window's move")
        moved = self.x.geometry(self.window)
        self.assertEqual(moved[2:], geometry[2:])
        x, y, width, _ = self.x.page_rect(self.window)
        self.click_screen(x + width - 69, y + STRIP_HEIGHT // 2)
        desktop.wait_until(lambda: self.x.is_maximized(self.window), what="maximise from the strip")
        # Further along the button than GTK's double-click distance, so the
        # second click is not taken for the end of a double click.
        x, y, width, _ = self.x.page_rect(self.window)
        self.click_screen(x + width - 69 + 12, y + STRIP_HEIGHT // 2)
        desktop.wait_until(lambda: not self.x.is_maximized(self.window), what="restore from the strip")
        x, y, width, _ = self.x.page_rect(self.window)
        self.click_screen(x + width - 115, y + STRIP_HEIGHT // 2)
        desktop.wait_until(lambda: self.x.is_minimized(self.window), what="minimise from the strip")
        self.x.run(["xdotool", "windowactivate", str(self.window)])
        desktop.wait_until(lambda: not self.x.is_minimized(self.window), what="the window back")

        # Back to the app's address, and the strip goes.
        self.server.drain()
        self.click_screen(*self.back_button())
        ready = self.server.wait_report(lambda r: r.get("event") == "ready")
        self.assertEqual(ready["href"], APP_ADDRESS)
        # The page may report before the web view has its new size.
        desktop.wait_until(lambda: self.server.run_js("return innerHeight;")["value"]
                           == self.x.page_rect(self.window)[3], what="the page over the whole window")
        self.assertFalse(self.strip_shown())

    def test_the_strips_reload_and_back_act_on_the_page_shown(self):
        # The strip leads with Back (there is the app's page before this
        # one) and Reload, each as wide as a window button.
        self.leave_for_foreign_page()
        desktop.wait_until(self.strip_shown, what="the title strip")
        x, y, _, _ = self.x.page_rect(self.window)
        self.server.drain()
        self.click_screen(x + 46 + 23, y + STRIP_HEIGHT // 2)
        reloaded = self.server.wait_report(lambda r: r.get("event") == "ready")
        self.assertTrue(reloaded["href"].startswith(REFUSED), reloaded)
        self.assertTrue(self.strip_shown())
        # The app's page comes back from the engine's page cache as it was
        # (its scripts paused, so it is seen, not asked): the strip goes.
        self.click_screen(x + 23, y + STRIP_HEIGHT // 2)
        desktop.wait_until(lambda: self.x.strip_back_button(self.window) is None, what="the app's page, no strip")

    def test_the_strips_close_button_ends_the_app(self):
        self.leave_for_foreign_page()
        desktop.wait_until(self.strip_shown, what="the title strip")
        x, y, width, _ = self.x.page_rect(self.window)
        self.click_screen(x + width - 23, y + STRIP_HEIGHT // 2)
        self.assertEqual(self.shell.wait_exit(), 0)


if __name__ == "__main__":
    desktop.main()
