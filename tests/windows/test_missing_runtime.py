"""Without a WebView2 runtime the real executable shows the "Error" task
dialog before any window of its own, and ends with status 101 once the user
dismisses it. Wine has no runtime; the loader DLL missing beside the
executable is handled the same way, with its own reason on standard error."""
import os
import shutil

import winedesktop
from winedesktop import wait_until


class MissingRuntime(winedesktop.WineCase):
    def test_dialog_then_status_101(self):
        cases = [
            ("loader-present", True, "Failed to setup app: Could not find the WebView2 Runtime: "
                                     "no WebView2 runtime is installed: "),
            ("loader-missing", False, "Failed to setup app: Could not find the WebView2 Runtime: "
                                      "cannot load Z:\\"),
        ]
        for name, with_loader, reason in cases:
            with self.subTest(name):
                folder = self.scratch_dir()
                exe = os.path.join(folder, "quorin-desktop.exe")
                shutil.copy(winedesktop.env_path("QUORIN_DESKTOP_EXE"), exe)
                if with_loader:
                    shutil.copy(winedesktop.env_path("QUORIN_WEBVIEW2_LOADER"), folder)
                app = self.x.start(exe, cwd=folder)
                try:
                    dialog = wait_until(lambda: (self.x.visible_windows("Error") or [None])[0],
                                        timeout=60, what="the Error dialog")
                    self.assertEqual(self.x.visible_windows(winedesktop.MAIN_TITLE), [],
                                     "no main window before the runtime is found")
                    self.screenshot(f"missing-runtime-{name}.png")
                    self.x.run(["xdotool", "windowactivate", "--sync", str(dialog)], check=True)
                    self.x.run(["xdotool", "key", "Return"], check=True)
                    out, err = app.communicate(timeout=30)
                finally:
                    if app.poll() is None:
                        app.kill()
                        app.communicate()
                self.assertEqual(app.returncode, 101, err)
                self.assertIn(reason, err)
                self.assertEqual(self.x.visible_windows(winedesktop.MAIN_TITLE), [])


    def test_the_link_opens_the_download_page_in_the_default_browser(self):
        lines = self.system_opener()
        folder = self.scratch_dir()
        app = self.x.start(winedesktop.env_path("QUORIN_DESKTOP_EXE"), cwd=folder)
        try:
            dialog = wait_until(lambda: (self.x.visible_windows("Error") or [None])[0],
                                timeout=60, what="the Error dialog")
            self.x.run(["xdotool", "windowactivate", "--sync", str(dialog)], check=True)
            # Tab reaches the link, Return follows it; the dialog stays.
            self.x.run(["xdotool", "key", "Tab", "Return"], check=True)
            wait_until(lines, what="the browser")
            self.assertEqual(lines(), [winedesktop.env_path("QUORIN_WEBVIEW2_DOWNLOAD_URL")])
            self.assertIsNone(app.poll())
            self.x.run(["xdotool", "key", "Tab", "Return"], check=True)
            app.communicate(timeout=30)
        finally:
            if app.poll() is None:
                app.kill()
                app.communicate()
        self.assertEqual(app.returncode, 101)


if __name__ == "__main__":
    winedesktop.main()
