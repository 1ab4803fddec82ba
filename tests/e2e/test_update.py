"""An update's download, waited for by the real shell's event loop: the window
keeps answering, a notice shows the bytes written so far, one update runs at a
time, a later start comes through at once, and closing the window ends the
download. A stand-in "powershell" on PATH writes the installer slowly."""
import json
import os
import re
import subprocess
import tempfile
import time

import desktop

BINARY = desktop.binary_from_argv()
SHORT_BOUND_BINARY = os.environ["QUORIN_SHORT_BOUND_BINARY"]
STANDIN_DIR = os.environ["QUORIN_STANDIN_DIR"]
SCREENSHOT_DIR = os.environ.get("QUORIN_SCREENSHOT_DIR", tempfile.gettempdir())
URL = "https://downloads.example/QUORIN Setup 0.2.0.exe"
BUSY = "a desktop update is already downloading"
PROGRESS = re.compile(r"^quorin: status notice: Downloading update\u2026 (\S+) (bytes?|kB|MB|GB) \u00b7 (\d+):(\d\d)$")
UNITS = {"byte": 1, "bytes": 1, "kB": 1e3, "MB": 1e6, "GB": 1e9}


class UpdateInTheLoop(desktop.DesktopCase):
    def start(self, grow_ms=0, sleep_ms=0, exit_code="0", binary=BINARY):
        self.server.drain()
        self.tmp = tempfile.mkdtemp(prefix="quorin-update-")
        self.record = os.path.join(self.tmp, "powershell-calls.jsonl")
        self.env = {
            "PATH": STANDIN_DIR + os.pathsep + os.environ.get("PATH", ""),
            "TMPDIR": self.tmp,
            "QUORIN_STANDIN_RECORD": self.record,
            "QUORIN_STANDIN_EXIT_CODE": exit_code,
            "QUORIN_STANDIN_GROW_MS": str(grow_ms),
            "QUORIN_STANDIN_SLEEP_MS": str(sleep_ms),
        }
        shell = desktop.Shell(self.x, binary, extra_env=self.env)
        self.addCleanup(shell.close)
        shell.wait_window()
        self.server.wait_report(lambda r: r.get("event") == "ready")
        return shell

    def begin_update(self):
        """Starts the page's update call without waiting for it; returns its task."""
        return self.server.eval(
            f"return await settle(window.quorin.invoke('install_desktop_update', {{downloadUrl: {json.dumps(URL)}}}));")

    def invoke(self, cmd, args_js="undefined"):
        report = self.server.run_js(f"return await settle(window.quorin.invoke({json.dumps(cmd)}, {args_js}));")
        self.assertEqual(report["status"], "ok", report)
        return report["value"]["status"], report["value"]["value"]

    def calls(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def files(self, ending):
        return [os.path.join(self.tmp, n) for n in os.listdir(self.tmp)
                if n.startswith("quorin-update-") and n.endswith(ending)]

    def standins(self, shell):
        """The stand-in processes the shell has started and not yet lost."""
        result = subprocess.run(["pgrep", "-P", str(shell.process.pid), "-x", "powershell"],
                                capture_output=True, text=True)
        return [int(p) for p in result.stdout.split()]

    def progress(self, shell):
        """The byte counts and elapsed seconds the notice has shown, in order."""
        shown = []
        for line in shell.stderr().splitlines():
            m = PROGRESS.match(line)
            if m:
                shown.append((float(m.group(1)) * UNITS[m.group(2)], int(m.group(3)) * 60 + int(m.group(4))))
        return shown

    def assert_no_answer_yet(self, task):
        with self.assertRaises(AssertionError, msg="the update answered before its download ended"):
            self.server.result_of(task, timeout=0.2)

    def test_window_answers_while_the_download_runs(self):
        shell = self.start(grow_ms=8000)
        task = self.begin_update()
        desktop.wait_until(lambda: self.calls(), what="the download started")

        # The page's other calls are answered at once.
        started = time.monotonic()
        for _ in range(20):
            self.assertEqual(self.invoke("plugin:app|version"), ("resolved", desktop.VERSION))
        self.assertLess(time.monotonic() - started, 5, "20 version queries")
        self.assert_no_answer_yet(task)

        # One update at a time: a second call is refused at once and starts nothing.
        self.assertEqual(self.invoke("install_desktop_update", "{downloadUrl: 'https://a/b.exe'}"), ("rejected", BUSY))
        self.assertEqual(len(self.calls()), 1)

        # The window moves and minimises, as the window manager sees it.
        x0, y0, _, _ = self.x.geometry(shell.window)
        self.x.run(["xdotool", "windowmove", str(shell.window), str(x0 + 40), str(y0 + 30)], check=True)
        desktop.wait_until(lambda: self.x.geometry(shell.window)[:2] == (x0 + 40, y0 + 30), what="moved")
        self.assertEqual(self.invoke("desktop_window_minimize"), ("resolved", None))
        desktop.wait_until(lambda: self.x.is_minimized(shell.window), what="minimised")

        # A later start is handed over and brings the window forward now, not after the download.
        later = desktop.Shell(self.x, BINARY, extra_env=dict(self.env, XDG_RUNTIME_DIR=shell.env["XDG_RUNTIME_DIR"]))
        self.assertEqual(later.wait_exit(), 0)
        later.close()
        desktop.wait_until(lambda: not self.x.is_minimized(shell.window), what="restored by the later start")
        desktop.wait_until(lambda: self.x.active_window() == shell.window, what="active")
        self.assert_no_answer_yet(task)

        # The notice shows the installer's bytes growing, and the time.
        desktop.wait_until(lambda: len({b for b, _ in self.progress(shell)}) >= 3, what="growing byte counts")
        time.sleep(0.5)  # the notice's new text reaches the screen
        os.makedirs(SCREENSHOT_DIR, exist_ok=True)
        self.x.screenshot(os.path.join(SCREENSHOT_DIR, "update-progress.png"))
        shown = self.progress(shell)
        self.assertEqual([b for b, _ in shown], sorted(b for b, _ in shown), "bytes never go back")
        self.assertEqual(shown[0][0], 0)

        # Answered once the download has ended and the hand-off has started.
        result = self.server.result_of(task, timeout=60)
        self.assertEqual(result["value"], {"status": "resolved", "value": None})
        # The hand-off has started; its own record of that follows when it runs.
        calls = desktop.wait_until(lambda: len(self.calls()) >= 2 and self.calls(), what="the hand-off's record")
        self.assertEqual(len(calls), 2)
        self.assertEqual(calls[1][:6], ["-NoProfile", "-ExecutionPolicy", "Bypass", "-WindowStyle", "Hidden", "-File"])
        self.assertIn("quorin: status notice cleared", shell.stderr())
        installer, = self.files(".exe")
        self.assertEqual(os.path.getsize(installer), 80 * 64 * 1024)
        # Shown at most a few times a second.
        final = self.progress(shell)
        self.assertLessEqual(len(final), 4 * (final[-1][1] + 1) + 1)
        self.assertIsNone(shell.process.poll())

    def test_closing_mid_download_ends_it_and_keeps_the_file(self):
        shell = self.start(grow_ms=120000)
        task = self.begin_update()
        installer = desktop.wait_until(lambda: self.files(".exe") and os.path.getsize(self.files(".exe")[0]) > 0
                                       and self.files(".exe")[0], what="bytes written")
        standin, = desktop.wait_until(lambda: self.standins(shell), what="the stand-in")
        self.assertEqual(self.invoke("desktop_window_close"), ("resolved", None))
        self.assertEqual(shell.wait_exit(), 0)
        # The stand-in goes with the app; nothing else starts.
        desktop.wait_until(lambda: not os.path.exists(f"/proc/{standin}"), what="the download ended")
        size = os.path.getsize(installer)
        time.sleep(0.5)
        self.assertEqual(os.path.getsize(installer), size, "nothing writes the installer any more")
        self.assertGreater(size, 0, "the partial file stays")
        self.assertEqual(len(self.calls()), 1, "no hand-off")
        self.assertEqual(self.files(".ps1"), [])
        self.assertEqual(len(self.files(".log")), 1)
        # The command never answers. The page's bridge, left without the
        # desktop process, settles the call itself, as it does for any call
        # that is pending when the app ends.
        try:
            result = self.server.result_of(task, timeout=1)
        except AssertionError:
            result = None
        if result is not None:
            self.assertEqual(result["value"], {"status": "rejected", "value": "bridge reply lost"})

    def test_a_failed_download_says_so_and_where_its_log_is(self):
        shell = self.start(grow_ms=600, exit_code="3")
        task = self.begin_update()
        result = self.server.result_of(task, timeout=60)
        log, = self.files(".log")
        self.assertEqual(result["value"], {"status": "rejected", "value": f"desktop update download failed; see {log}"})
        desktop.wait_until(lambda: f"quorin: status notice (failed): The update download failed. Its log is {log}"
                           in shell.stderr(), what="the failure notice")
        time.sleep(0.5)
        self.x.screenshot(os.path.join(SCREENSHOT_DIR, "update-failed.png"))
        self.assertEqual(len(self.calls()), 1)
        # The next update may run.
        self.assertEqual(self.invoke("plugin:app|version"), ("resolved", desktop.VERSION))

    def test_the_bound_ends_a_stalled_download(self):
        shell = self.start(sleep_ms=600000, binary=SHORT_BOUND_BINARY)
        task = self.begin_update()
        standin, = desktop.wait_until(lambda: self.standins(shell), what="the stand-in")
        self.assert_no_answer_yet(task)
        result = self.server.result_of(task, timeout=60)
        log, = self.files(".log")
        self.assertEqual(result["value"],
                         {"status": "rejected", "value": f"desktop update download timed out; see {log}"})
        desktop.wait_until(lambda: not os.path.exists(f"/proc/{standin}"), what="the download ended")
        self.assertEqual(len(self.calls()), 1, "no hand-off")
        self.assertIsNone(shell.process.poll())


if __name__ == "__main__":
    desktop.main()
