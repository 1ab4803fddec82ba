"""Links of the app's own scheme with the real shell: a first start opens the
linked page, a later start takes the running window there and brings it
forward, and links that lead anywhere else change nothing. Links out of the
app reach xdg-open where GIO knows no program for the scheme, and the user
is told when nothing opens them."""
import os
import tempfile

import desktop

BINARY = desktop.binary_from_argv()

SCHEME = os.environ.get("QUORIN_URL_SCHEME", "quorin")
APP = "http://localhost:3000"
IGNORED = f"ignored a link of the {SCHEME}: scheme"


class AppLinks(desktop.DesktopCase):
    def setUp(self):
        super().setUp()
        self.home = tempfile.mkdtemp(prefix="quorin-links-")
        self.shells = []

    def tearDown(self):
        for shell in self.shells:
            shell.close(keep_home=True)
        desktop.shutil.rmtree(self.home, ignore_errors=True)

    def start(self, *args):
        shell = desktop.Shell(self.x, BINARY, args=args, home=self.home)
        self.shells.append(shell)
        return shell

    def later(self, first, *args, cwd=None):
        """A later start beside `first`, with a standard error of its own; its exit status."""
        with open(os.path.join(self.home, "later-stderr.txt"), "wb") as err:
            process = desktop.subprocess.Popen([BINARY, *args], env=first.env, cwd=cwd or self.home,
                                               stdout=desktop.subprocess.DEVNULL, stderr=err)
            status = process.wait(desktop.DEFAULT_TIMEOUT)
        self.assertEqual(self.x.windows_of(process.pid), [])
        return status

    def ready_at(self, href):
        return self.server.wait_report(lambda r: r.get("event") == "ready" and r.get("href") == href)

    def close_all(self):
        for shell in self.shells:
            shell.close(keep_home=True)
        self.shells = []

    def test_first_start_opens_the_last_linked_page(self):
        cases = [
            ("authority form", [f"{SCHEME}://open/agent.html?via=first#top"], "/agent.html?via=first#top"),
            ("opaque form", [f"{SCHEME}:open/agent.html?code=4%2F0A"], "/agent.html?code=4%2F0A"),
            ("several links and other arguments",
             [f"{SCHEME}://open/agent.html?n=1", "--flag", f"{SCHEME}://open/agent.html?n=2",
              f"{SCHEME}://evil.example/agent.html", f"--x={SCHEME}://open/agent.html?n=3"],
             "/agent.html?n=2"),
            ("only refused links: the start address", [f"{SCHEME}://open/../agent.html"], "/"),
            # Parsing removes the dot segments and leaves "//127.0.0.1:3001/...".
            ("dot segments that make a second slash: the start address",
             [f"{SCHEME}://open/.//127.0.0.1:3001/agent.html"], "/"),
        ]
        for what, args, path in cases:
            with self.subTest(what):
                self.server.drain()
                shell = self.start(*args)
                shell.wait_window()
                self.ready_at(APP + path)
                self.close_all()
        self.assertFalse([r for r in self.server.requested if r.startswith("//")], "no request for another host")

    def test_later_start_takes_the_running_window_to_the_page_and_raises_it(self):
        first = self.start()
        first.wait_window()
        self.ready_at(APP + "/")
        self.x.run(["xdotool", "windowminimize", str(first.window)], check=True)
        desktop.wait_until(lambda: self.x.is_minimized(first.window), what="minimised")
        self.assertEqual(self.later(first, f"{SCHEME}://open/agent.html?via=later#inbox"), 0)
        self.ready_at(APP + "/agent.html?via=later#inbox")
        desktop.wait_until(lambda: not self.x.is_minimized(first.window), what="restored")
        desktop.wait_until(lambda: self.x.active_window() == first.window, what="active")
        # A page of the app navigated there: the bridge answers it.
        report = self.server.run_js("return await window.quorin.invoke('plugin:app|version');")
        self.assertEqual(report["value"], desktop.VERSION, report)

    def test_refused_links_leave_the_running_window_where_it_is(self):
        first = self.start()
        first.wait_window()
        self.ready_at(APP + "/")
        self.server.run_js("history.replaceState(null, '', '/agent.html?kept'); return null;")
        refused = [
            f"{SCHEME}://127.0.0.1:3000/agent.html",
            f"{SCHEME}://open@127.0.0.1:3000/agent.html",
            f"{SCHEME}://open//127.0.0.1:3000/agent.html",
            f"{SCHEME}://open/%2F%2F127.0.0.1:3000/agent.html",
            f"{SCHEME}://open/../agent.html",
            f"{SCHEME}://open/\\\\127.0.0.1/agent.html",
            f"{SCHEME}://open/agent.html?" + "a" * 8200,
            # Dot segments that parsing removes, leaving a path that starts with "//".
            f"{SCHEME}://open/.//127.0.0.1:3001/agent.html",
            f"{SCHEME}://open/a/..//127.0.0.1:3001/agent.html",
            f"{SCHEME}:/open/././/127.0.0.1:3001/agent.html",
            f"{SCHEME}:open/.//127.0.0.1:3001/agent.html",
        ]
        self.assertEqual(self.later(first, *refused, f"--open={SCHEME}://open/agent.html?hidden"), 0)
        desktop.wait_until(lambda: first.stderr().count(IGNORED) == len(refused), what="one line per refused link")
        self.assert_still_kept(first)
        self.assertNotIn("hidden", first.stderr())

    def assert_still_kept(self, first):
        """Nothing took the window anywhere: a link handed over after all the
        others is the first page it loads since, and no request left the app's path."""
        self.assertEqual(self.later(first, f"{SCHEME}://open/agent.html?after"), 0)
        self.ready_at(APP + "/agent.html?after")
        loads = [r for r in self.server.requested if r.startswith("/agent.html") or r.startswith("//")]
        self.assertEqual(loads[-1], "/agent.html?after", loads)
        self.assertNotIn("/agent.html?kept", loads, "the page was never reloaded")
        self.assertFalse([r for r in self.server.requested if r.startswith("//")], "no request for another host")

    def test_a_later_start_from_a_directory_with_bars_and_a_link_in_its_name_goes_nowhere(self):
        first = self.start()
        first.wait_window()
        self.ready_at(APP + "/")
        self.server.run_js("history.replaceState(null, '', '/agent.html?kept'); return null;")
        planted = os.path.join(self.home, f"d|x|{SCHEME}:", "open", "agent.html?cwd=injected")
        os.makedirs(planted)
        self.assertEqual(self.later(first, cwd=planted), 0)
        self.assert_still_kept(first)
        self.assertNotIn("cwd=injected", "".join(self.server.requested))

    def test_an_oversized_command_line_brings_the_window_forward_and_is_refused(self):
        first = self.start()
        first.wait_window()
        self.ready_at(APP + "/")
        self.server.run_js("history.replaceState(null, '', '/agent.html?kept'); return null;")
        self.x.run(["xdotool", "windowminimize", str(first.window)], check=True)
        desktop.wait_until(lambda: self.x.is_minimized(first.window), what="minimised")
        # Linux takes at most 128 KiB in one argument and, with the usual 8 MiB
        # stack, 2 MiB in all: nine of the largest are just over the hand-over's
        # 1 MiB, with a link last that must not be followed.
        args = ["a" * (128 * 1024 - 1)] * 9 + [f"{SCHEME}://open/agent.html?oversized"]
        self.assertEqual(self.later(first, *args), 0)
        desktop.wait_until(lambda: "hand-over is larger than 1048576 bytes" in first.stderr(), what="the refusal logged")
        desktop.wait_until(lambda: not self.x.is_minimized(first.window), what="restored")
        desktop.wait_until(lambda: self.x.active_window() == first.window, what="active")
        self.assert_still_kept(first)
        self.assertNotIn("oversized", "".join(self.server.requested))


class LinksOutWithoutHandler(desktop.DesktopCase):
    """A desktop where no desktop entry claims http: a bare window manager
    with the browser set only for xdg-open."""

    def setUp(self):
        super().setUp()
        self.home = tempfile.mkdtemp(prefix="quorin-xdg-")
        self.bin = os.path.join(self.home, "bin")
        os.makedirs(self.bin)
        self.record = os.path.join(self.home, "xdg-open.txt")
        # The system's data folder without its desktop entries: the toolkit
        # keeps its MIME database, icons and schemas, GIO finds no program.
        self.data_dirs = os.path.join(self.home, "system-data")
        os.makedirs(os.path.join(self.data_dirs, "applications"))
        for name in os.listdir("/usr/share"):
            if name != "applications":
                os.symlink(os.path.join("/usr/share", name), os.path.join(self.data_dirs, name))

    def tearDown(self):
        self.shell.close()

    def start(self, xdg_open_status):
        with open(os.path.join(self.bin, "xdg-open"), "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$*\" >> '{self.record}'\nexit {xdg_open_status}\n")
        os.chmod(os.path.join(self.bin, "xdg-open"), 0o755)
        env = {"PATH": self.bin + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
               "XDG_DATA_DIRS": self.data_dirs}
        self.shell = desktop.Shell(self.x, BINARY, extra_env=env, home=self.home)
        self.window = self.shell.wait_window()
        self.server.wait_report(lambda r: r.get("event") == "ready")

    def click_link(self, href):
        report = self.server.run_js(f"""
            const a = document.createElement('a');
            a.target = '_blank'; a.href = {href!r}; a.textContent = 'open';
            a.style = 'position:fixed;left:400px;top:300px;width:240px;height:80px;display:block;background:#def';
            document.body.appendChild(a);
            return null;""")
        self.assertEqual(report["status"], "ok", report)
        x, y, _, _ = self.x.page_rect(self.window)
        self.x.run(["xdotool", "mousemove", str(x + 520), str(y + 340), "click", "1"], check=True)

    def opened(self):
        return desktop.recorded_lines(self.record)

    def test_xdg_open_takes_the_link_when_gio_has_no_program(self):
        self.start(0)
        self.click_link("https://example.test/help?a=1")
        desktop.wait_until(lambda: self.opened() == ["https://example.test/help?a=1"], what="xdg-open called")
        self.assertNotIn("no program opened", self.shell.stderr())

    def test_the_user_is_told_when_nothing_opens_the_link(self):
        self.start(3)
        self.click_link("https://example.test/nowhere")
        desktop.wait_until(lambda: "no program opened https://example.test/nowhere" in self.shell.stderr(),
                           what="the failure reported")
        self.assertEqual(self.opened(), ["https://example.test/nowhere"])
        screenshot = os.path.join(os.environ.get("QUORIN_SCREENSHOT_DIR", self.home), "nothing-opens-link.png")
        os.makedirs(os.path.dirname(screenshot), exist_ok=True)
        self.x.screenshot(screenshot)


if __name__ == "__main__":
    desktop.main()
