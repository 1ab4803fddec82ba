"""Windows programs under Wine in a private X session with openbox.

The X session and the reading of window state come from the desktop tests'
harness (tests/e2e/desktop.py). Paths come from the environment that CTest
sets:

  WINEPREFIX                 the build tree's Wine prefix (created beforehand)
  QUORIN_WINE                the wine launcher (default "wine")
  QUORIN_WINESERVER          its server (default "wineserver")
  QUORIN_DESKTOP_EXE         the real quorin-desktop.exe
  QUORIN_WINDOW_DRIVER       the shell driven by commands on standard input
  QUORIN_COPYDATA_SENDER     sends one WM_COPYDATA message
  QUORIN_WEBVIEW2_LOADER     Microsoft's WebView2Loader.dll
  QUORIN_WEBVIEW2_DOWNLOAD_URL  the build's link in the missing-runtime dialog
  QUORIN_SCREENSHOT_DIR      where screenshots are kept
"""
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import desktop  # noqa: E402

wait_until = desktop.wait_until
MAIN_TITLE = "QUORIN Desktop"
MAIN_CLASS = "quorin-desktop-window"
INSTANCE_CLASS = "local.quorin.desktop-sic"
INSTANCE_TITLE = "local.quorin.desktop-siw"


def env_path(name):
    value = os.environ.get(name)
    if not value:
        raise SystemExit(f"{name} is not set")
    return value


def windows_path(path):
    """Wine sees the Unix root as drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class WineSession(desktop.XSession):
    def __init__(self):
        super().__init__()
        self.env.update(WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                        WINEPREFIX=env_path("WINEPREFIX"))
        self.wine = os.environ.get("QUORIN_WINE", "wine")

    def start(self, exe, args=(), cwd=None, stdin=subprocess.DEVNULL):
        return subprocess.Popen([self.wine, exe, *args], env=self.env, cwd=cwd, stdin=stdin,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                encoding="utf-8", errors="replace")

    def wine_run(self, args, check=True):
        subprocess.run([self.wine, *args], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=check)

    def set_user_dpi(self, dpi):
        """The logon user's scaling (LogPixels), read by programs when they start;
        None removes it (96 dpi)."""
        key = "HKCU\\Control Panel\\Desktop"
        # The registry lives in the wineserver: the next program started sees it.
        # Deleting a value that is not there fails, and leaves what was wanted.
        if dpi is None:
            self.wine_run(["reg", "delete", key, "/v", "LogPixels", "/f"], check=False)
        else:
            self.wine_run(["reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f"])

    def visible_windows(self, title):
        out = self.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"])
        return [int(w) for w in out.split()]

    def mwm_decorations(self, window):
        """The decorations field of _MOTIF_WM_HINTS, None when not specified."""
        out = self.prop(window, "_MOTIF_WM_HINTS")
        if "=" not in out:
            return None
        fields = [int(v, 0) for v in out.split("=")[1].split(",")]
        return fields[2] if fields[0] & 0x2 else None

    def close(self):
        # The prefix's processes belong to this X server; none may outlive it.
        wineserver = os.environ.get("QUORIN_WINESERVER", "wineserver")
        for flag in ("-k", "-w"):
            subprocess.run([wineserver, flag], env=self.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        super().close()


class Driver:
    """The window driver: the real shell with commands on standard input."""

    def __init__(self, session):
        self.session = session
        self.process = session.start(env_path("QUORIN_WINDOW_DRIVER"), stdin=subprocess.PIPE)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        ready = self.next_line(timeout=60)
        if ready != {"event": "ready"}:
            raise AssertionError(f"the driver did not get ready: {ready} {self.stderr()}")
        self.window = wait_until(lambda: (session.visible_windows(MAIN_TITLE) or [None])[0],
                                 what="the main window on the X server")

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(json.loads(line))
        self.lines.put(None)

    def next_line(self, timeout=desktop.DEFAULT_TIMEOUT):
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("the driver said nothing") from None

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return self.next_line()

    def stderr(self):
        return self.process.stderr.read() if self.process.poll() is not None else ""

    def close(self):
        # Closed as the page would close it, so the next test's instance does
        # not meet this one's lock or message window on the way out.
        if self.process.poll() is None:
            try:
                self.process.stdin.write("desktop_window_close\n")
                self.process.stdin.flush()
                self.process.wait(15)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            stream.close()


class WineCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = WineSession()

    @classmethod
    def tearDownClass(cls):
        cls.x.close()

    def scratch_dir(self):
        path = tempfile.mkdtemp(prefix="quorin-win-")
        self.addCleanup(shutil.rmtree, path, True)
        return path

    def system_opener(self):
        """Wine hands http(s) addresses to the first program of its
        WineBrowser Browsers list and mailto to its Mailers: a stand-in that
        records them. Returns what it has been given so far."""
        folder = self.scratch_dir()
        record = os.path.join(folder, "opened.txt")
        opener = os.path.join(folder, "opener.sh")
        with open(opener, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{record}'\n")
        os.chmod(opener, 0o755)
        key = "HKCU\\Software\\Wine\\WineBrowser"
        for value in ("Browsers", "Mailers"):
            self.x.wine_run(["reg", "add", key, "/v", value, "/t", "REG_SZ", "/d", opener, "/f"])
            self.addCleanup(self.x.wine_run, ["reg", "delete", key, "/v", value, "/f"], False)

        def lines():
            if not os.path.exists(record):
                return []
            with open(record) as f:
                return f.read().splitlines()
        return lines

    def screenshot(self, name):
        directory = os.environ.get("QUORIN_SCREENSHOT_DIR") or self.scratch_dir()
        os.makedirs(directory, exist_ok=True)
        return self.x.screenshot(os.path.join(directory, name))


def main():
    unittest.main(verbosity=2)
