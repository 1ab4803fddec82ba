"""Links of the app's scheme on Windows: the product installer registers the
scheme for the user, `start <scheme>://open/...` reaches the installed
quorin-desktop.exe, which opens the linked page on a first start and takes the
running window there on a later one (the WebView2 runtime double records the
navigations), and the uninstaller takes the keys away."""
import os
import subprocess

import winedesktop
from test_webview2_host import APP_PAGE, ORIGIN, HostedPage, web_message
from winedesktop import wait_until
from wine_registry import reg_values

SCHEME = winedesktop.env_path("QUORIN_URL_SCHEME")
SCHEME_KEY = "HKCU\\Software\\Classes\\" + SCHEME


class InstalledApp(HostedPage):
    def setUp(self):
        # No start of the build's executable: the installed one is started
        # through the scheme.
        self.log_path = os.path.join(self.scratch_dir(), "runtime.log")
        self.x.env["QUORIN_RUNTIME_DOUBLE_LOG"] = winedesktop.windows_path(self.log_path)
        self.seen = 0
        self.app = None

    def wine(self, *args):
        return subprocess.run([self.x.wine, *args], env=self.x.env, capture_output=True, text=True,
                              encoding="utf-8", errors="replace")

    def query(self, key):
        """The values of `key` (name -> data), or None when it is absent."""
        run = self.wine("reg.exe", "query", key)
        if run.returncode != 0:
            return None
        return reg_values(run.stdout)

    def wait_navigation(self, uri):
        return self.wait_event(lambda e: e["event"] == "navigate" and e["uri"] == uri, f"a navigation to {uri}")

    def test_start_of_a_link_reaches_the_installed_app(self):
        installer = winedesktop.env_path("QUORIN_PRODUCT_INSTALLER")
        self.assertEqual(self.wine(installer, "/S").returncode, 0)
        subprocess.run([winedesktop.env_path("QUORIN_WINESERVER"), "-w"], env=self.x.env, check=False, timeout=120)
        local_app_data = self.wine("cmd.exe", "/c", "echo", "%LOCALAPPDATA%").stdout.strip()
        exe = local_app_data + "\\Programs\\" + winedesktop.MAIN_TITLE + "\\quorin-desktop.exe"
        self.addCleanup(self.uninstall, exe)

        self.assertEqual(self.query(SCHEME_KEY), {"(Default)": "URL:" + winedesktop.MAIN_TITLE, "URL Protocol": ""})
        self.assertEqual(self.query(SCHEME_KEY + "\\DefaultIcon"), {"(Default)": exe + ",0"})
        self.assertEqual(self.query(SCHEME_KEY + "\\shell\\open\\command"), {"(Default)": f'"{exe}" "%1"'})

        # Wine 8 does not merge HKCU\Software\Classes into HKEY_CLASSES_ROOT
        # as Windows does: the system's handler reads the installer's keys
        # from a copy there.
        self.wine("reg.exe", "copy", SCHEME_KEY, "HKCR\\" + SCHEME, "/s", "/f")
        self.addCleanup(self.wine, "reg.exe", "delete", "HKCR\\" + SCHEME, "/f")

        # First start: the window opens at the linked page, not the start address.
        self.app = subprocess.Popen([self.x.wine, "start", f"{SCHEME}://open/inbox/7?tab=files#latest"],
                                    env=self.x.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        first = self.wait_event(lambda e: e["event"] == "navigate", "the first navigation")
        self.assertEqual(first["uri"], ORIGIN + "/inbox/7?tab=files#latest")
        wait_until(lambda: self.x.visible_windows(winedesktop.MAIN_TITLE), what="the main window")

        # Later starts hand over: a link leads the running window on, a refused one does not.
        for link in (f"{SCHEME}://evil.example/x", f"{SCHEME}://open/%2e%2e/x"):
            self.assertEqual(self.wine("start", "/wait", link).returncode, 0)
        self.assertEqual(self.wine("start", "/wait", f"{SCHEME}://open/settings?from=link").returncode, 0)
        self.wait_navigation(ORIGIN + "/settings?from=link")
        navigations = [e["uri"] for e in self.events() if e["event"] == "navigate"]
        self.assertEqual(navigations, [ORIGIN + "/inbox/7?tab=files#latest", ORIGIN + "/settings?from=link"])
        self.assertEqual(len(self.x.visible_windows(winedesktop.MAIN_TITLE)), 1)

    def uninstall(self, exe):
        if self.x.visible_windows(winedesktop.MAIN_TITLE):
            self.order({"do": "message", "source": APP_PAGE, "text": web_message("desktop_window_close")},
                       wait=False)
        subprocess.run([winedesktop.env_path("QUORIN_WINESERVER"), "-w"], env=self.x.env, check=False, timeout=120)
        uninstaller = exe.rsplit("\\", 1)[0] + "\\uninstall.exe"
        self.wine(uninstaller, "/S")
        subprocess.run([winedesktop.env_path("QUORIN_WINESERVER"), "-w"], env=self.x.env, check=False, timeout=120)
        self.assertIsNone(self.query(SCHEME_KEY))

    def close_app(self):
        pass


class HostileHandOvers(HostedPage):
    """What a hostile page puts in a link, or a hostile folder in a later
    start's directory, takes the running window nowhere: it only comes
    forward. Each test ends with a plain link handed over after the hostile
    ones, whose navigation must be the first since the window opened."""

    def later(self, *args):
        later = self.x.start(winedesktop.env_path("QUORIN_DESKTOP_EXE"), args=args)
        _, err = later.communicate(timeout=60)
        self.assertEqual(later.returncode, 0, err)

    def send(self, size, text, after=None):
        """One WM_COPYDATA activation as any process of the session could send it."""
        args = [winedesktop.INSTANCE_CLASS, winedesktop.INSTANCE_TITLE, "1542", str(size), text]
        sender = self.x.start(winedesktop.env_path("QUORIN_COPYDATA_SENDER"),
                              args=args + ([after] if after is not None else []))
        out, err = sender.communicate(timeout=60)
        self.assertEqual(sender.returncode, 0, f"the message window was not found: {err}")
        self.assertEqual(int(out.strip()), 1)

    def assert_went_nowhere(self):
        self.later(f"{SCHEME}://open/after")
        self.assertEqual(self.wait_event(lambda e: e["event"] == "navigate", "the next navigation")["uri"],
                         ORIGIN + "/after")
        self.assertEqual(len(self.x.visible_windows(winedesktop.MAIN_TITLE)), 1)

    def test_dot_segments_that_make_a_second_slash_lead_nowhere(self):
        self.later(f"{SCHEME}://open/.//127.0.0.1:3001/index.html",
                   f"{SCHEME}://open/a/..//127.0.0.1:3001/index.html",
                   f"{SCHEME}:/open/././/127.0.0.1:3001/index.html")
        self.assert_went_nowhere()

    def test_a_directory_holding_bars_and_a_link_leads_nowhere(self):
        # Windows keeps "|", ":" and "?" out of file names, but the message
        # window takes whatever a process sends it.
        exe = "C:\\Programs\\quorin-desktop.exe"
        planted = f"C:\\d|x|{SCHEME}:/open/index.html?cwd=injected"
        old_form = f"{planted}|{exe}"
        self.send(len(old_form) + 1, old_form)
        lengths = f"quorin-fields/1:{len(planted)},{len(exe)}"
        self.send(len(old_form) + 1 + len(lengths) + 1, old_form, lengths)
        self.assert_went_nowhere()

    def test_an_oversized_hand_over_is_refused_and_brings_the_window_forward(self):
        self.order({"do": "message", "source": APP_PAGE, "text": web_message("desktop_window_minimize")})
        wait_until(lambda: self.x.is_minimized(self.window), what="minimised")
        self.send(1048576 + 1, f"C:\\w|C:\\app.exe|{SCHEME}://open/oversized")
        wait_until(lambda: not self.x.is_minimized(self.window), what="restored")
        self.assert_went_nowhere()
        # The longest command line Windows passes to a process (32,767
        # characters) is well within the hand-over's limit and arrives whole.
        link = f"{SCHEME}://open/longest"
        self.later(*["l" * 8000] * 3, "m" * (32767 - 3 * 8001 - len(link) - 1 - 400), link)
        self.assertEqual(self.wait_event(lambda e: e["event"] == "navigate", "the longest command line's link")["uri"],
                         ORIGIN + "/longest")
        self.order({"do": "message", "source": APP_PAGE, "text": web_message("desktop_window_close")}, wait=False)
        self.app.wait(30)
        self.assertIn("hand-over is larger than 1048576 bytes", self.app.stderr.read())


if __name__ == "__main__":
    winedesktop.main()
