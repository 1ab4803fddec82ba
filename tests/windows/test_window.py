"""The frameless main window of the Win32 shell and the page's window
commands, as the X server sees them under Wine."""
import winedesktop
from winedesktop import wait_until


class MainWindow(winedesktop.WineCase):
    def setUp(self):
        self.driver = winedesktop.Driver(self.x)
        self.addCleanup(self.driver.close)

    def command(self, name):
        reply = self.driver.send(name)
        self.assertEqual(reply, {"command": name, "reply": "success", "value": None})

    def test_frameless_window_of_the_configured_size(self):
        window = self.driver.window
        self.assertEqual(self.x.geometry(window)[2:], (1280, 800), "the page area is the whole window")
        self.assertEqual(self.x.mwm_decorations(window), 0, "no native title bar or frame")
        self.assertIn('"QUORIN Desktop"', self.x.prop(window, "_NET_WM_NAME"))
        wait_until(lambda: self.x.active_window() == window, what="focus")
        self.assertEqual(self.driver.send("maximized?"), {"maximized": False})

    def test_minimize_then_toggle_twice_then_close(self):
        window = self.driver.window
        start = self.x.geometry(window)

        self.command("desktop_window_minimize")
        wait_until(lambda: self.x.is_minimized(window), what="minimised")
        self.command("desktop_window_minimize")  # already minimised: still a success

        self.command("desktop_window_toggle_maximize")
        wait_until(lambda: self.x.is_maximized(window) and not self.x.is_minimized(window),
                   what="maximised and shown")
        # Xvfb has no taskbar: the work area is the whole screen.
        wait_until(lambda: self.x.geometry(window) == (0, 0, 1920, 1080), what="the work area")
        self.assertEqual(self.x.mwm_decorations(window), 0, "still frameless when maximised")
        self.assertEqual(self.driver.send("maximized?"), {"maximized": True})

        self.command("desktop_window_toggle_maximize")
        wait_until(lambda: not self.x.is_maximized(window), what="restored")
        wait_until(lambda: self.x.geometry(window) == start, what="the size it started with")
        self.assertEqual(self.driver.send("maximized?"), {"maximized": False})

        # The reply comes before the window goes; the last window going ends
        # the process with status 0.
        self.command("desktop_window_close")
        self.assertEqual(self.driver.process.wait(30), 0)
        self.assertEqual(self.x.visible_windows(winedesktop.MAIN_TITLE), [])


class SystemScaling(winedesktop.WineCase):
    def test_page_area_is_the_configured_size_at_the_system_scaling(self):
        for dpi, size in ((120, (1600, 1000)), (96, (1280, 800))):
            with self.subTest(dpi=dpi):
                self.x.set_user_dpi(None if dpi == 96 else dpi)
                self.addCleanup(self.x.set_user_dpi, None)
                driver = winedesktop.Driver(self.x)
                try:
                    self.assertEqual(self.x.geometry(driver.window)[2:], size)
                finally:
                    driver.close()


if __name__ == "__main__":
    winedesktop.main()
