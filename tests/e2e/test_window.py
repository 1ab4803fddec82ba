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
            self.assertEqual(version["value"], desktop.VERSION)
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


# The resize band's thickness and the length of its corner parts (frame_gtk.h).
BAND = 4
CORNER = 16
# The cursor themes name resize cursors in CSS or in X's older words.
RESIZE_CURSORS = {"n-resize": "top_side", "s-resize": "bottom_side", "w-resize": "left_side",
                  "e-resize": "right_side", "nw-resize": "top_left_corner", "ne-resize": "top_right_corner",
                  "sw-resize": "bottom_left_corner", "se-resize": "bottom_right_corner"}

# Where to press (from the page's rectangle on screen), the cursor shown there,
# the drag, and how that moves the page's x and y and changes its width and height.
# Corners are pressed on the band along either edge, within CORNER of the corner.
RESIZE_CASES = [
    ("north", lambda x, y, w, h: (x + w // 2, y), "n-resize", (0, -30), (0, -30, 0, 30)),
    ("south", lambda x, y, w, h: (x + w // 2, y + h - 1), "s-resize", (0, 40), (0, 0, 0, 40)),
    ("west", lambda x, y, w, h: (x + BAND - 1, y + h // 2), "w-resize", (-25, 0), (-25, 0, 25, 0)),
    ("east", lambda x, y, w, h: (x + w - 1, y + h // 2), "e-resize", (-35, 0), (0, 0, -35, 0)),
    ("north-west", lambda x, y, w, h: (x + CORNER - 2, y + 1), "nw-resize", (20, 30), (20, 30, -20, -30)),
    ("north-east", lambda x, y, w, h: (x + w - 2, y + CORNER - 4), "ne-resize", (25, -15), (0, -15, 25, 15)),
    ("south-west", lambda x, y, w, h: (x, y + h - 10), "sw-resize", (-20, 20), (-20, 0, 20, 20)),
    ("south-east", lambda x, y, w, h: (x + w - 1, y + h - 1), "se-resize", (-40, -45), (0, 0, -40, -45)),
]


class FramelessWindow(desktop.DesktopCase):
    """The resize band and size limits of the frameless window, read from the X server."""

    def setUp(self):
        super().setUp()
        self.shell = desktop.Shell(self.x, BINARY)
        self.window = self.shell.wait_window()
        self.server.wait_report(lambda r: r.get("event") == "ready")
        self.addCleanup(self.shell.close)

    def cursor_at(self, point, expected):
        self.x.run(["xdotool", "mousemove", str(point[0]), str(point[1])], check=True)
        names = {expected, RESIZE_CURSORS[expected]}
        seen = []
        try:
            desktop.wait_until(lambda: seen.append(self.x.cursor_name()) or seen[-1] in names)
        except AssertionError:
            self.fail(f"cursor at {point} is {seen[-1]!r}, expected {expected!r}")

    def resize(self, start, drag, expected):
        end = (start[0] + drag[0], start[1] + drag[1])
        self.x.drag(start, end, until=lambda: self.x.page_rect(self.window) == expected, what=f"page at {expected}")

    def record_presses(self):
        self.server.run_js("window.presses = [];"
                           "addEventListener('mousedown', e => presses.push([e.clientX, e.clientY]), true);"
                           "return true;")

    def presses(self, count):
        return self.server.run_js(f"while (presses.length < {count}) await new Promise(r => setTimeout(r, 20));"
                                  "return presses;")["value"]

    def toggle_maximize(self, maximized):
        self.server.run_js("return await window.quorin.invoke('desktop_window_toggle_maximize');")
        desktop.wait_until(lambda: self.x.is_maximized(self.window) == maximized, what=f"maximised={maximized}")

    def test_each_edge_and_corner_resizes_by_the_drag(self):
        for name, point, cursor, drag, change in RESIZE_CASES:
            with self.subTest(name):
                before = self.x.page_rect(self.window)
                start = point(*before)
                self.cursor_at(start, cursor)
                expected = tuple(b + c for b, c in zip(before, change))
                self.resize(start, drag, expected)
                self.assertEqual(self.x.page_rect(self.window), expected)
                self.assertFalse(self.x.is_maximized(self.window))

    def test_a_press_in_the_band_resizes_and_one_band_further_in_reaches_the_page(self):
        self.record_presses()
        # Side, a point in the band and the drag there, the point one band further in (page coordinates).
        sides = [
            ("right", lambda w, h: (w - 1, h // 2), (-10, 0), lambda w, h: (w - 1 - BAND, h // 2)),
            ("bottom", lambda w, h: (w // 2, h - 1), (0, -10), lambda w, h: (w // 2, h - 1 - BAND)),
            ("left", lambda w, h: (0, h // 3), (10, 0), lambda w, h: (BAND, h // 3)),
            ("top", lambda w, h: (w // 3, 0), (0, 10), lambda w, h: (w // 3, BAND)),
        ]
        clicked = []
        for name, band, drag, inside in sides:
            with self.subTest(name):
                x, y, w, h = self.x.page_rect(self.window)
                bx, by = band(w, h)
                self.resize((x + bx, y + by), drag, (x + max(drag[0], 0), y + max(drag[1], 0),
                                                     w - abs(drag[0]), h - abs(drag[1])))
                x, y, w, h = self.x.page_rect(self.window)
                ix, iy = inside(w, h)
                self.x.run(["xdotool", "mousemove", str(x + ix), str(y + iy), "click", "1"], check=True)
                clicked.append([ix, iy])
                # Only the clicks: a press that started a resize never reached the page.
                self.assertEqual(self.presses(len(clicked)), clicked)

    def test_no_band_while_maximised(self):
        self.toggle_maximize(True)
        x, y, w, h = desktop.wait_until(lambda: (r := self.x.page_rect(self.window))[2] > 1280 and r)
        self.record_presses()
        self.x.drag((x + w - 1, y + h // 2), (x + w - 101, y + h // 2))
        self.assertEqual(self.presses(1), [[w - 1, h // 2]], "the press at the edge is the page's")
        self.assertTrue(self.x.is_maximized(self.window))
        self.assertEqual(self.x.page_rect(self.window), (x, y, w, h))
        # Restored, the band is back.
        self.toggle_maximize(False)
        x, y, w, h = desktop.wait_until(lambda: (r := self.x.page_rect(self.window))[2] == 1280 and r)
        self.cursor_at((x + w - 1, y + h // 2), "e-resize")
        self.resize((x + w - 1, y + h // 2), (-30, 0), (x, y, w - 30, h))

    def test_resizing_stops_before_the_page_vanishes(self):
        x, y, w, h = self.x.page_rect(self.window)
        self.resize((x + w - 1, y + h - 1), (20 - w, 20 - h), (x, y, 2 * CORNER, 2 * CORNER))
        report = self.server.run_js("return [innerWidth, innerHeight];")
        self.assertEqual(report["value"], [2 * CORNER, 2 * CORNER])


class CompositedWindow(FramelessWindow):
    """The same window where the desktop composites: a drop shadow outside the page."""

    SHADOW = 12

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.x.start_compositor()

    def test_shadow_around_the_page(self):
        m = self.SHADOW
        self.assertIn("Depth: 32", self.x.run(["xwininfo", "-id", str(self.window)]))
        self.assertEqual(self.x.frame_extents(self.window), (m, m, m, m))
        _, _, width, height = self.x.geometry(self.window)
        self.assertEqual((width, height), (1280 + 2 * m, 800 + 2 * m))
        self.assertEqual(self.server.run_js("return [innerWidth, innerHeight];")["value"], [1280, 800])
        self.assertEqual(self.x.input_shape(self.window), [(m, m, 1280, 800)], "the shadow takes no clicks")
        pixels = self.x.window_pixels(self.window)
        for name, alphas in (("left", [pixels[height // 2][i][3] for i in range(m + 1)]),
                             ("top", [pixels[i][width // 2][3] for i in range(m + 1)]),
                             ("right", [pixels[height // 2][width - 1 - i][3] for i in range(m + 1)])):
            with self.subTest(name):
                self.assertEqual(alphas[0], 0, "the margin's outer edge is clear")
                self.assertEqual(alphas[:m], sorted(alphas[:m]), "the shadow darkens towards the page")
                self.assertTrue(0 < alphas[m - 1] < 255, alphas)
                self.assertEqual(alphas[m], 255, "the page is opaque")
        # Maximised, the page takes the whole window and the shadow goes.
        self.toggle_maximize(True)
        desktop.wait_until(lambda: self.x.frame_extents(self.window) == (0, 0, 0, 0), what="no frame extents")
        _, _, width, height = desktop.wait_until(
            lambda: (g := self.x.geometry(self.window))[2] > 1280 + 2 * m and g)
        desktop.wait_until(lambda: self.server.run_js("return [innerWidth, innerHeight];")["value"] == [width, height],
                           what="the page filling the maximised window")
        self.assertEqual(self.x.window_pixels(self.window)[height // 2][0][3], 255)
        self.assertEqual(self.x.input_shape(self.window), [(0, 0, width, height)])
        self.toggle_maximize(False)
        desktop.wait_until(lambda: self.x.frame_extents(self.window) == (m, m, m, m), what="the shadow back")
        desktop.wait_until(lambda: self.server.run_js("return [innerWidth, innerHeight];")["value"] == [1280, 800],
                           what="the page at its size again")
        # Resized, the input shape still follows the page.
        x, y, w, h = self.x.page_rect(self.window)
        self.resize((x + w - 1, y + h - 1), (-100, -50), (x, y, w - 100, h - 50))
        desktop.wait_until(lambda: self.x.input_shape(self.window) == [(m, m, w - 100, h - 50)],
                           what="the input shape of the resized page")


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
