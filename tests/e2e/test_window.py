"""Start-up, the frameless main window as the X server sees it, and exit statuses."""
import os
import re
import subprocess
import unittest

import desktop

BINARY = desktop.binary_from_argv()


class MainWindow(desktop.DesktopCase):
    def start(self, home=None):
        shell = desktop.Shell(self.x, BINARY, home=home)
        shell.wait_window()
        ready = self.server.wait_report(lambda r: r.get("event") == "ready")
        self.assertTrue(ready["hasQuorin"], "the page-side library is in the page")
        return shell

    def test_window_as_the_x_server_sees_it(self):
        shell = self.start()
        try:
            window = shell.window
            _, _, width, height = self.x.geometry(window)
            self.assertEqual((width, height), (1280, 800), "page area")
            self.assertIn('"QUORIN Desktop"', self.x.prop(window, "_NET_WM_NAME"))
            # Motif hints: flags, functions, decorations (0 = no frame, no title bar).
            hints = [int(v, 0) for v in self.x.prop(window, "_MOTIF_WM_HINTS").split("=")[1].split(",")]
            self.assertTrue(hints[0] & 0x2, "decorations are specified")
            self.assertEqual(hints[2], 0, "no native frame")
            icon_sizes = self.icon_sizes(window)
            self.assertIn((128, 128), icon_sizes, "the application icon, not the window manager's default")
            self.assertFalse(self.x.is_maximized(window))
            desktop.wait_until(lambda: self.x.active_window() == window, what="focus")
            version = self.server.run_js("return await window.quorin.app.getVersion();")
            self.assertEqual(version["value"], "0.1.3")
        finally:
            shell.close()

    def icon_sizes(self, window):
        # xprop draws each picture of _NET_WM_ICON under an "Icon (W x H):" heading.
        out = self.x.prop(window, "_NET_WM_ICON")
        return [(int(w), int(h)) for w, h in re.findall(r"Icon \((\d+) x (\d+)\)", out)]

    def test_close_ends_with_status_zero(self):
        shell = self.start()
        try:
            # Alt+F4 is the window manager's close; a press that lands before
            # openbox has grabbed its keys is lost, so press again as a user would.
            status = None
            for _ in range(10):
                if shell.process.poll() is not None:
                    break
                self.x.run(["xdotool", "windowactivate", str(shell.window)])
                self.x.run(["xdotool", "key", "--clearmodifiers", "alt+F4"])
                try:
                    status = shell.wait_exit(3)
                    break
                except subprocess.TimeoutExpired:
                    continue
            self.assertEqual(shell.process.poll() if status is None else status, 0)
        finally:
            shell.close()

    def test_site_data_survives_a_restart(self):
        home = desktop.tempfile.mkdtemp(prefix="quorin-e2e-")
        first = self.start(home=home)
        try:
            self.server.run_js("document.cookie = 'session=kept; max-age=3600; path=/';"
                               "localStorage.setItem('draft', 'kept'); return true;")
        finally:
            first.close(keep_home=True)
        second = self.start(home=home)
        try:
            report = self.server.run_js("return [document.cookie, localStorage.getItem('draft')];")
            self.assertIn("session=kept", report["value"][0])
            self.assertEqual(report["value"][1], "kept")
        finally:
            second.close()

    def test_zoom_shortcuts_do_not_zoom(self):
        shell = self.start()
        try:
            before = self.server.run_js("return [innerWidth, devicePixelRatio];")["value"]
            desktop.wait_until(lambda: self.x.active_window() == shell.window, what="focus")
            self.x.run(["xdotool", "key", "--clearmodifiers", "ctrl+plus", "ctrl+equal", "ctrl+minus"], check=True)
            after = self.server.run_js("await new Promise(r => setTimeout(r, 300)); return [innerWidth, devicePixelRatio];")
            self.assertEqual(after["value"], before)
        finally:
            shell.close()


class FatalStartup(unittest.TestCase):
    """Failures before the event loop end the process with 101 and a message."""

    def run_binary(self, binary, env):
        result = subprocess.run([binary], env=env, capture_output=True, text=True, timeout=60)
        return result.returncode, result.stderr

    def test_fatal_startups(self):
        env_without_display = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        cases = [
            ("unparsable version constant", os.environ["QUORIN_BAD_CONSTANT_BINARY"], env_without_display,
             "constant version is not a semantic version: '0.1.x'"),
            ("no display to run on", BINARY, env_without_display, "error while running application: cannot open the display"),
        ]
        for name, binary, env, message in cases:
            with self.subTest(name):
                status, stderr = self.run_binary(binary, env)
                self.assertEqual(status, 101)
                self.assertIn(message, stderr)


if __name__ == "__main__":
    desktop.main()
