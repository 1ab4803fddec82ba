"""The Debian package, built from this build tree and installed for real:
its files pass the desktop's own validators and lintian, the desktop entry
claims the app's scheme, and `gio open` of a link starts the installed app at
the linked page, then takes the running window to the next one. The package
is removed afterwards."""
import glob
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import desktop

BINARY = desktop.binary_from_argv()

SCHEME = os.environ.get("QUORIN_URL_SCHEME", "quorin")
BUILD_DIR = os.environ.get("QUORIN_BINARY_DIR", os.path.dirname(os.path.dirname(BINARY)))
PACKAGE = "quorin-desktop"
DESKTOP_ID = "local.quorin.desktop.desktop"
INSTALLED = "/usr/lib/quorin-desktop/quorin-desktop"
APP = "http://localhost:3000"


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, **kwargs)


def installed():
    return run(["dpkg-query", "-W", "-f=${Status}", PACKAGE]).stdout.endswith("installed")


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("dpkg"), "installing a package needs root and dpkg")
class DebianPackage(desktop.DesktopCase):
    @classmethod
    def setUpClass(cls):
        if installed():
            raise unittest.SkipTest(f"{PACKAGE} is installed on this machine; it is not replaced by a test")
        built = run(["cmake", "--build", BUILD_DIR, "--target", "deb"])
        if built.returncode != 0:
            raise AssertionError(f"building the package failed:\n{built.stdout}\n{built.stderr}")
        cls.deb = glob.glob(os.path.join(BUILD_DIR, f"{PACKAGE}_*.deb"))[0]
        super().setUpClass()

    def setUp(self):
        super().setUp()
        self.home = tempfile.mkdtemp(prefix="quorin-deb-")
        self.contents = os.path.join(self.home, "contents")
        subprocess.run(["dpkg-deb", "-x", self.deb, self.contents], check=True)

    def tearDown(self):
        for pid in self.started_pids():
            os.kill(pid, 15)
        if installed():
            subprocess.run(["dpkg", "--purge", PACKAGE], capture_output=True)
        shutil.rmtree(self.home, ignore_errors=True)

    def started_pids(self):
        """Processes of the installed executable (only those: other builds may run beside)."""
        pids = []
        for entry in os.listdir("/proc"):
            try:
                if entry.isdigit() and os.readlink(f"/proc/{entry}/exe") == INSTALLED:
                    pids.append(int(entry))
            except OSError:
                pass
        return sorted(pids)

    def gio_open(self, link, env):
        # The app inherits gio's standard handles; they go to a file, not to a pipe read to its end.
        with open(os.path.join(self.home, "gio-open.txt"), "ab") as log:
            return subprocess.run(["gio", "open", link], env=env, stdout=log, stderr=log).returncode

    def test_files_pass_the_validators_and_lintian(self):
        entry = os.path.join(self.contents, "usr/share/applications", DESKTOP_ID)
        checked = run(["desktop-file-validate", entry])
        self.assertEqual((checked.returncode, checked.stdout), (0, ""), checked.stderr)
        with open(entry) as f:
            lines = f.read().splitlines()
        self.assertIn("Exec=quorin-desktop %u", lines)
        self.assertIn(f"MimeType=x-scheme-handler/{SCHEME};", lines)
        self.assertIn("StartupWMClass=quorin-desktop", lines)

        metainfo = os.path.join(self.contents, "usr/share/metainfo/local.quorin.desktop.metainfo.xml")
        checked = run(["appstreamcli", "validate", "--no-net", metainfo])
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

        for size in (16, 32, 48, 64, 128, 256):
            icon = os.path.join(self.contents, f"usr/share/icons/hicolor/{size}x{size}/apps/local.quorin.desktop.png")
            identified = run(["identify", "-format", "%m %wx%h", icon])
            self.assertEqual(identified.stdout, f"PNG {size}x{size}", identified.stderr)

        for binary in (INSTALLED, "/usr/lib/quorin-desktop/quorin-webext/libquorin-webext.so"):
            sections = run(["objdump", "-h", os.path.join(self.contents, binary.lstrip("/"))]).stdout
            self.assertNotIn(".debug_", sections, binary)
        depends = run(["dpkg-deb", "-f", self.deb, "Depends"]).stdout
        self.assertIn("libwebkit2gtk-4.1-0", depends)

        linted = run(["lintian", "--fail-on", "error", self.deb])
        self.assertEqual(linted.returncode, 0, linted.stdout + linted.stderr)
        self.assertNotIn("E: ", linted.stdout)

    def test_installed_app_opens_links_through_gio(self):
        subprocess.run(["dpkg", "-i", self.deb], check=True, capture_output=True)
        for path in ("/usr/bin/quorin-desktop", "/usr/lib/quorin-desktop/quorin-webext/libquorin-webext.so",
                     f"/usr/share/applications/{DESKTOP_ID}", "/usr/share/doc/quorin-desktop/copyright"):
            self.assertTrue(os.path.exists(path), path)

        # A user's session with nothing chosen yet: the desktop entry is
        # found as every desktop finds it.
        env = dict(self.x.env, HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "data"),
                   XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   XDG_CACHE_HOME=os.path.join(self.home, "cache"),
                   XDG_RUNTIME_DIR=os.path.join(self.home, "runtime"), NO_AT_BRIDGE="1")
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        mime = run(["gio", "mime", f"x-scheme-handler/{SCHEME}"], env=env)
        self.assertIn(f"Default application for “x-scheme-handler/{SCHEME}”: {DESKTOP_ID}", mime.stdout)

        self.assertEqual(self.gio_open(f"{SCHEME}://open/agent.html?via=gio#first", env), 0)
        try:
            self.server.wait_report(lambda r: r.get("event") == "ready" and
                                    r.get("href") == APP + "/agent.html?via=gio#first")
        except AssertionError:
            with open(os.path.join(self.home, "gio-open.txt"), errors="replace") as f:
                raise AssertionError(f"no page; running {self.started_pids()}; output:\n{f.read()}")
        pids = desktop.wait_until(self.started_pids, what="the installed app running")
        self.assertEqual(len(pids), 1)
        window = desktop.wait_until(lambda: (self.x.windows_of(pids[0]) or [None])[0], what="its window")
        self.assertIn('"quorin-desktop"', self.x.prop(window, "WM_CLASS"))

        # Again while it runs: the running window goes to the page.
        self.assertEqual(self.gio_open(f"{SCHEME}://open/agent.html?via=gio-again#second", env), 0)
        self.server.wait_report(lambda r: r.get("event") == "ready" and
                                r.get("href") == APP + "/agent.html?via=gio-again#second")
        time.sleep(0.5)
        self.assertEqual(self.started_pids(), pids)

        os.kill(pids[0], 15)
        desktop.wait_until(lambda: not self.started_pids(), what="the app closed")
        removed = run(["dpkg", "--purge", PACKAGE])
        self.assertEqual(removed.returncode, 0, removed.stderr)
        for path in ("/usr/bin/quorin-desktop", "/usr/lib/quorin-desktop", f"/usr/share/applications/{DESKTOP_ID}",
                     "/usr/share/icons/hicolor/256x256/apps/local.quorin.desktop.png"):
            self.assertFalse(os.path.lexists(path), path)


if __name__ == "__main__":
    desktop.main()
