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


if __name__ == "__main__":
    winedesktop.main()
