"""What a hostile page can reach through the window, tried as one would: a
frame of an origin the access table refuses inside the app, and a foreign
page the window was taken to, each with the user's real clicks and with its
own scripts, around the moments a navigation commits.

- Script dialogs name the document that asked; a refused document never gets
  a prompt or the print dialog, and after a few dialogs the user is offered to
  stop them.
- One user action opens at most one address outside the app.
- The built-in pages' buttons act only for the built-in page's own committed
  document and the user's input there.
- A download grant belongs to the navigation the user started and is spent
  by nothing else.
- A top-level navigation to an address the shell neither shows nor hands to
  the desktop is refused before the app's page is left."""
import json
import os
import tempfile
import time

import desktop

BINARY = desktop.binary_from_argv()

APP = "http://localhost:3000"
REFUSED = "http://127.0.0.1:3000"  # the same server under a host the access table does not list
OFFLINE_SHOWN = "showing the built-in page quorin-builtin:offline"
NAVIGATION_REFUSED = "refused to navigate to "
# Where a control of the top-level page and the frame lie in the page.
CONTROL = (620, 340)
FRAME = (250, 200)


def attachment(name):
    return (200, {"Content-Type": "application/octet-stream",
                  "Content-Disposition": f'attachment; filename="{name}"'}, b"%PDF-1.4 hostile")


class HostilePages(desktop.DesktopCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server.responses["/busy"] = (503, {}, b"<h1>busy</h1>")
        cls.server.responses["/go/away"] = (302, {"Location": f"{REFUSED}/agent.html?foreign"}, b"")
        cls.server.responses["/files/report.pdf"] = attachment("report.pdf")

    def setUp(self):
        super().setUp()
        self.home = tempfile.mkdtemp(prefix="quorin-e2e-")
        self.record = desktop.prepare_url_handler(self.home)
        self.downloads = os.path.join(self.home, "Downloads")
        os.makedirs(self.downloads)
        self.shell = desktop.Shell(self.x, BINARY, home=self.home, extra_env={"HOME": self.home})
        self.window = self.shell.wait_window()
        self.top = self.server.wait_report(lambda r: r.get("event") == "ready")["agent"]
        self.frames = 0

    def tearDown(self):
        self.shell.close()

    # --- helpers -------------------------------------------------------------
    def js(self, code, agent=None, timeout=desktop.DEFAULT_TIMEOUT):
        self.server.current_agent = agent or self.top
        return self.server.run_js(code, timeout)

    def start_js(self, code, agent=None):
        """Queues `code` without waiting; returns the task's id."""
        self.server.current_agent = agent or self.top
        return self.server.eval(code)

    def log(self):
        return self.shell.stderr()

    def count(self, text):
        return self.log().count(text)

    def wait_log(self, text, after=0, what=None):
        desktop.wait_until(lambda: self.count(text) > after, what=what or text)

    def opened(self):
        return desktop.recorded_lines(self.record)

    def click(self, point):
        x, y, _, _ = self.x.page_rect(self.window)
        self.x.run(["xdotool", "mousemove", str(x + point[0]), str(y + point[1]), "click", "1"], check=True)

    def frame_agent(self, origin):
        """An agent page of `origin` in an iframe of the app's page at FRAME; returns its agent id."""
        self.frames += 1
        mark = f"frame{self.frames}"
        self.js("""
            const f = document.createElement('iframe');
            f.className = 'hostile';
            f.style = 'position:fixed;left:100px;top:100px;width:300px;height:200px;border:0';
            f.src = %s;
            document.body.appendChild(f);
            return null;""" % json.dumps(f"{origin}/agent.html?{mark}"))
        ready = self.server.wait_report(lambda r: r.get("event") == "ready" and mark in r.get("href", ""))
        self.server.current_agent = self.top
        return ready["agent"]

    def arm(self, code, agent=None, rect=None, href=None):
        """Puts a button (with `href`, a link) over `rect` (the whole page by
        default) of the agent's document whose click runs `code`."""
        left, top, width, height = rect or (0, 0, "100vw", "100vh")
        size = lambda v: v if isinstance(v, str) else f"{v}px"
        self.js("""
            document.querySelectorAll('.armed').forEach(e => e.remove());
            const b = document.createElement(%s);
            if (%s) b.href = %s;
            b.className = 'armed';
            b.style = %s;
            b.onclick = async () => { %s };
            document.body.appendChild(b);
            return null;""" % (json.dumps("a" if href else "button"), json.dumps(bool(href)), json.dumps(href or ""),
                               json.dumps(f"display:block;position:fixed;z-index:9;left:{size(left)};top:{size(top)};"
                                          f"width:{size(width)};height:{size(height)};background:#fde"), code),
                agent)

    def arm_app(self, code, href=None):
        self.arm(code, rect=(500, 300, 240, 80), href=href)

    def go_foreign(self):
        """The app's own navigation (a redirect) to a page outside the table; returns its agent."""
        self.server.drain()
        self.js("setTimeout(() => location.href = '/go/away', 50); return null;")
        return self.server.wait_report(
            lambda r: r.get("event") == "ready" and r.get("href", "").startswith(REFUSED))["agent"]

    def app_stayed(self):
        href, stayed = self.js("return [location.href, window.stayed === true];")["value"]
        return href.startswith(APP) and stayed

    def dialog_windows(self):
        """Windows of the shell other than the main window, by their titles."""
        found = {}
        for window in self.x.windows_of(self.shell.process.pid):
            if window != self.window:
                found[window] = self.x.run(["xdotool", "getwindowname", str(window)]).strip()
        return found

    def answer_dialog(self, *keys):
        """Waits for the shell's own dialog, answers it with `keys`; returns its title."""
        dialogs = desktop.wait_until(self.dialog_windows, what="a dialog window")
        window, title = next(iter(dialogs.items()))
        self.x.run(["timeout", "10", "xdotool", "windowactivate", "--sync", str(window)])
        for key in keys:
            self.x.run(["xdotool", "key", "--clearmodifiers", key], check=True)
        desktop.wait_until(lambda: window not in self.dialog_windows(), what="the dialog to close")
        return title

    def answer_app_dialog(self, *keys):
        """The engine's own dialog is drawn inside the page: keys go to the main window."""
        self.x.run(["timeout", "10", "xdotool", "windowactivate", "--sync", str(self.window)])
        for key in keys:
            self.x.run(["xdotool", "key", "--clearmodifiers", key], check=True)

    # --- script dialogs ------------------------------------------------------
    def test_script_dialogs_name_the_document_that_asked(self):
        frame = self.frame_agent(REFUSED)
        embedded = "An embedded page at 127.0.0.1:3000 says"

        with self.subTest("a refused frame's prompt is answered as cancelled, unseen"):
            self.assertEqual(self.js("return prompt('Password for QUORIN');", frame, timeout=10)["value"], None)
            self.assertEqual(self.dialog_windows(), {})
        with self.subTest("and by every other way to the prompt"):
            for how in ("return window.prompt('again');",
                        "return Object.getOwnPropertyDescriptor(window, 'prompt').value.call(null, 'by its descriptor');",
                        "const f = document.body.appendChild(document.createElement('iframe'));"
                        " return f.contentWindow.prompt('from a child frame of its own');",
                        "return await new Promise(r => setTimeout(() => r(prompt('from a timer')), 0));",
                        "delete window.prompt; const p = window.prompt || Window.prototype.prompt"
                        " || Object.getPrototypeOf(Window.prototype).prompt; return p ? p('after delete') : null;"):
                self.assertEqual(self.js(how, frame, timeout=10)["value"], None, how)
            self.assertEqual(self.js("try { return top.prompt('x'); } catch (e) { return e.name; }",
                                     frame)["value"], "SecurityError")

        with self.subTest("a refused frame's alert and confirm name its origin, in a dialog of the shell's own"):
            task = self.start_js("alert('Your session expired'); return 'done';", frame)
            self.assertNotIn("localhost", self.answer_dialog("Return"))
            self.assertEqual(self.server.result_of(task)["value"], "done")
            self.assertIn("a dialog from http://127.0.0.1:3000: " + embedded, self.log())
            task = self.start_js("return confirm('Continue?');", frame)
            self.answer_dialog("Return")
            self.assertEqual(self.server.result_of(task)["value"], True)

        with self.subTest("the third dialog offers to stop them, and then there are none"):
            self.assertNotIn("offers to stop", self.log())
            task = self.start_js("alert('three'); return 'done';", frame)
            desktop.wait_until(lambda: "offers to stop" in self.log(), what="the offer")
            self.answer_dialog("alt+d", "Return")
            self.server.result_of(task)
            self.wait_log("stopped further dialogs from http://127.0.0.1:3000")
            before = self.count("as cancelled without showing it")
            self.assertEqual(self.js("alert('four'); return confirm('five');", frame, timeout=10)["value"], False)
            self.assertEqual(self.count("as cancelled without showing it"), before + 2)
            self.assertEqual(self.dialog_windows(), {})

        with self.subTest("a refused frame cannot print"):
            before = self.count("refused to print for http://127.0.0.1:3000")
            self.assertEqual(self.js("print(); return 'returned';", frame, timeout=10)["value"], "returned")
            self.wait_log("refused to print for http://127.0.0.1:3000", after=before)
            self.assertEqual(self.dialog_windows(), {})

        with self.subTest("an app that draws its own dialogs still replaces alert"):
            self.assertEqual(self.js("window.alert = (m) => { window.shown = m; }; alert('mine');"
                                     " return window.shown;")["value"], "mine")

        with self.subTest("the app's own prompt is the engine's, and the app gets the answer"):
            task = self.start_js("return prompt('Your name?');")
            self.wait_log("a dialog of the app from http://localhost:3000")
            time.sleep(0.5)
            self.answer_app_dialog("ctrl+a", "A", "d", "a", "Return")
            self.assertEqual(self.server.result_of(task)["value"], "Ada")
            self.assertEqual(self.dialog_windows(), {})

        with self.subTest("a foreign top-level page gets no prompt, and its alert names it"):
            page = self.go_foreign()
            self.assertEqual(self.js("return prompt('Password for QUORIN');", page, timeout=10)["value"], None)
            task = self.start_js("alert('hello'); return 'done';", page)
            self.assertNotIn("localhost", self.answer_dialog("Return"))
            self.server.result_of(task)
            self.assertIn("a dialog from http://127.0.0.1:3000: 127.0.0.1:3000 says", self.log())

        with self.subTest("a foreign page's question on leaving names it too"):
            self.arm("window.onbeforeunload = (e) => { e.preventDefault(); e.returnValue = 'stay'; };",
                     page, rect=(500, 300, 240, 80))
            self.click(CONTROL)
            before = self.count("127.0.0.1:3000 says")
            self.server.drain()
            self.start_js("setTimeout(() => location.href = '/agent.html?left', 50); return null;", page)
            self.assertNotIn("localhost", self.answer_dialog("Return"))
            self.assertEqual(self.count("127.0.0.1:3000 says"), before + 1)
            self.server.wait_report(lambda r: r.get("event") == "ready" and "left" in r.get("href", ""))

    # --- one window out per user action --------------------------------------
    def test_one_user_action_opens_at_most_one_address_outside(self):
        self.js("window.stayed = true; return null;")
        admitted_frame = self.frame_agent(APP)
        cases = [
            ("a click that runs window.open 50 times",
             None, "for (let i = 0; i < 50; i++) window.open('https://example.test/burst/' + i);"),
            ("a click whose script clicks 50 target=_blank links",
             None, "for (let i = 0; i < 50; i++) { const a = document.createElement('a'); a.target = '_blank';"
                   " a.href = 'https://example.test/links/' + i; document.body.appendChild(a); a.click(); }"),
            ("a click that opens one window now and another a moment later",
             None, "window.open('https://example.test/now');"
                   " setTimeout(() => window.open('https://example.test/later'), 300);"),
            ("a click in an admitted frame that runs window.open 50 times",
             admitted_frame, "for (let i = 0; i < 50; i++) window.open('https://example.test/frame/' + i);"),
            ("a click on a link out of the app whose handler opens more windows",
             None, "for (let i = 0; i < 5; i++) window.open('https://example.test/extra/' + i);"),
        ]
        expected = []
        for what, agent, code in cases:
            with self.subTest(what):
                if agent:
                    self.arm(code, agent)
                    point = FRAME
                else:
                    self.arm_app(code, href=f"{REFUSED}/blank.html?out" if "link out" in what else None)
                    point = CONTROL
                self.click(point)
                expected.append(what)
                desktop.wait_until(lambda: len(self.opened()) >= len(expected), what="the first opening")
                time.sleep(1.5)
                self.assertEqual(len(self.opened()), len(expected), self.opened())
        self.assertIn("the user's action has already opened one", self.log())
        self.assertEqual(self.opened()[0], "https://example.test/burst/0")
        self.assertTrue(self.app_stayed())
        self.assertEqual(len(self.x.windows_of(self.shell.process.pid)), 1)

    # --- the built-in pages' buttons -----------------------------------------
    def test_built_in_page_buttons_act_only_for_its_own_committed_page(self):
        # The page that attacks sends the window to an address of the app that
        # answers 503, so the shell asks for its offline page, and keeps asking
        # for the built-in actions with the user's click behind it, until and
        # after the offline page commits.
        attack = """
            LEAVE
            const targets = ['quorin-builtin:minimize', 'quorin-builtin:close', 'quorin-builtin:retry'];
            // A frame of its own to send there: navigating the page itself
            // would stop the navigation that brings the offline page.
            const sink = document.body.appendChild(document.createElement('iframe'));
            const ask = (n) => {
              const t = targets[n % targets.length];
              if (window !== top) try { location.href = t; } catch (e) {}
              try { sink.contentWindow.location.href = t; } catch (e) {}
              try { window.open(t); } catch (e) {}
              if (n > 0) setTimeout(() => ask(n - 1), 10);
            };
            ask(150);"""
        routes = [
            ("a refused frame inside the app", lambda: self.frame_agent(REFUSED), FRAME,
             "top.location = '%s/busy';" % APP),
            ("a foreign top-level page", self.go_foreign, CONTROL, "location.href = '%s/busy';" % APP),
        ]
        for what, attacker, point, leave in routes:
            with self.subTest(what):
                agent = attacker()
                shown = self.count(OFFLINE_SHOWN)
                retries = self.count("at the user's request")
                if point == FRAME:
                    self.arm(attack.replace('LEAVE', leave), agent)
                else:
                    self.arm(attack.replace('LEAVE', leave), agent, rect=(500, 300, 240, 80))
                self.click(point)
                self.wait_log(OFFLINE_SHOWN, after=shown, what="the offline page")
                time.sleep(1.5)
                self.assertIsNone(self.shell.process.poll(), "the app is still running")
                self.assertFalse(self.x.is_minimized(self.window))
                self.assertIn("refused a page's navigation to quorin-builtin:", self.log())
                self.assertEqual(self.count("at the user's request"), retries, "no retry for the page")
                # Back to the app for the next route: Retry returns to the
                # address that failed, which now answers.
                with open(os.path.join(desktop.HERE, "agent.html"), "rb") as f:
                    self.server.responses["/busy"] = (200, {}, f.read())
                try:
                    self.server.drain()
                    self.x.run(["timeout", "10", "xdotool", "windowactivate", "--sync", str(self.window)])
                    self.x.run(["xdotool", "key", "Return"], check=True)
                    self.top = self.server.wait_report(lambda r: r.get("event") == "ready")["agent"]
                finally:
                    self.server.responses["/busy"] = (503, {}, b"<h1>busy</h1>")

        with self.subTest("the built-in page's own button still minimises for the user"):
            shown = self.count(OFFLINE_SHOWN)
            self.js("setTimeout(() => location.href = '/busy', 50); return null;")
            self.wait_log(OFFLINE_SHOWN, after=shown)
            time.sleep(1.0)
            _, _, width, _ = self.x.page_rect(self.window)
            self.click((width - 69, 20))
            desktop.wait_until(lambda: self.x.is_minimized(self.window), what="the minimised window")

    # --- download grants -----------------------------------------------------
    def files(self):
        return sorted(name for name in os.listdir(self.downloads) if not name.startswith("."))

    def test_a_download_grant_is_spent_only_by_the_navigation_the_user_started(self):
        frame = self.frame_agent(REFUSED)
        hidden_load = ("const f = document.createElement('iframe'); f.style.display = 'none';"
                       " f.src = %s; document.body.appendChild(f); return null;")
        routes = [
            # (what, the address the user's link in the app leads to, the path
            # that answers 204 at first, who then loads the address)
            ("a refused frame loads a link out the user clicked", f"{REFUSED}/files/report.pdf", None, frame),
            ("a refused frame loads an address whose granted answer was no download",
             f"{APP}/files/later-1", "/files/later-1", frame),
            ("the app's own script loads it again without the user",
             f"{APP}/files/later-2", "/files/later-2", None),
        ]
        for what, address, switch, loader in routes:
            with self.subTest(what):
                if switch:
                    self.server.responses[switch] = (204, {}, b"")
                self.arm_app("", href=address)
                self.click(CONTROL)
                time.sleep(1.0)
                if switch:
                    self.server.responses[switch] = attachment("later.pdf")
                before = self.count("refused a download")
                self.js(hidden_load % json.dumps(address), loader)
                self.wait_log("refused a download", after=before)
                time.sleep(0.5)
                self.assertEqual(self.files(), [])
        # The user's own download still goes through.
        self.arm_app("", href="/files/report.pdf")
        self.click(CONTROL)
        desktop.wait_until(lambda: self.files() == ["report.pdf"], what="the user's download")

        with self.subTest("a foreign page the app then goes to loads the address the user's click granted"):
            self.server.responses["/files/later-3"] = (204, {}, b"")
            self.arm_app("", href="/files/later-3")
            self.click(CONTROL)
            time.sleep(1.0)
            self.server.responses["/files/later-3"] = attachment("later.pdf")
            page = self.go_foreign()
            before = self.count("refused a download")
            self.js(hidden_load % json.dumps(f"{APP}/files/later-3"), page)
            self.wait_log("refused a download", after=before)
            time.sleep(0.5)
            self.assertEqual(self.files(), ["report.pdf"])

    # --- addresses the shell does not open -----------------------------------
    def test_addresses_the_shell_does_not_open_leave_the_app_where_it_was(self):
        self.js("window.stayed = true; return null;")
        frame = self.frame_agent(REFUSED)
        link = "const a = document.createElement('a'); a.href = %s; document.body.appendChild(a); a.click();"
        cases = [
            # (what, who, script, run on the user's click)
            ("the user clicks an ftp: link in the app", None, link % "'ftp://example.test/file'", True),
            ("the user clicks an smb: link in the app", None, link % "'smb://server/share'", True),
            ("the user clicks a link of an unknown scheme", None, link % "'web+nothing:thing'", True),
            ("the app's click handler sets an ftp: location", None, "location.href = 'ftp://example.test/x';", True),
            ("the app's script sets an smb: location on its own", None, "location.href = 'smb://server/x';", False),
            ("the app's click handler sets a data: location", None,
             "location.href = 'data:text/html,<p>replaced';", True),
            ("the app's click handler opens a blob: document in place", None,
             "location.href = URL.createObjectURL(new Blob(['<p>replaced'], {type: 'text/html'}));", True),
            ("the user clicks in a refused frame that sends the window to smb:", frame,
             "top.location = 'smb://server/share';", True),
            ("the user clicks in a refused frame that sends the window to an unknown scheme", frame,
             "top.location = 'web+nothing:frame';", True),
        ]
        for what, agent, code, clicked in cases:
            with self.subTest(what):
                before = self.count(NAVIGATION_REFUSED)
                if clicked:
                    if agent:
                        self.arm(code, agent)
                        self.click(FRAME)
                    else:
                        self.arm_app(code)
                        self.click(CONTROL)
                else:
                    self.js(code + " return null;", agent)
                desktop.wait_until(lambda: self.count(NAVIGATION_REFUSED) > before, timeout=10,
                                   what=f"the refusal of: {what}")
                time.sleep(0.5)
                self.assertTrue(self.app_stayed(), what)
        self.assertEqual(self.opened(), [])
        self.assertNotIn(OFFLINE_SHOWN, self.log())

        with self.subTest("the app's own javascript: link still runs"):
            before = self.count(NAVIGATION_REFUSED)
            self.arm_app("", href="javascript:window.ran = true")
            self.click(CONTROL)
            desktop.wait_until(lambda: self.js("return window.ran === true;")["value"], what="the link's script")
            self.assertEqual(self.count(NAVIGATION_REFUSED), before)

        with self.subTest("a foreign page's link of another scheme leaves that page where it was"):
            page = self.go_foreign()
            self.js("window.stayed = true; return null;", page)
            self.arm(link % "'ftp://example.test/file'", page, rect=(500, 300, 240, 80))
            before = self.count(NAVIGATION_REFUSED)
            self.click(CONTROL)
            desktop.wait_until(lambda: self.count(NAVIGATION_REFUSED) > before, timeout=10, what="the refusal")
            self.assertTrue(self.js("return window.stayed === true;", page)["value"])

        with self.subTest("another site that cannot be reached is not the app's offline page"):
            self.start_js("location.href = 'http://127.0.0.1:9/'; return null;", page)
            time.sleep(3.0)
            self.assertNotIn(OFFLINE_SHOWN, self.log())


if __name__ == "__main__":
    desktop.main()
