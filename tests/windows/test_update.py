"""An update's download under Wine, waited for by the Win32 shell's message
loop: the window keeps answering and stays in front of the download's
console, a notice shows the bytes written so far, one update runs at a time,
a later start comes through at once, and closing the window ends the
download. A stand-in powershell.exe (on WINEPATH) writes the installer
slowly."""
import json
import os
import subprocess
import time

import winedesktop
from winedesktop import wait_until, windows_path

STANDIN_DIR = winedesktop.env_path("QUORIN_STANDIN_DIR")
UPDATE = 'install_desktop_update {"downloadUrl": "https://downloads.example/QUORIN.exe"}'
BUSY = "a desktop update is already downloading"
STARTF_USESHOWWINDOW = 0x1
SW_SHOWMINNOACTIVE = 7


class UpdateInTheLoop(winedesktop.WineCase):
    def start(self, grow_ms=0, exit_code="0"):
        folder = self.scratch_dir()
        self.record = os.path.join(folder, "calls.jsonl")
        self.startup = os.path.join(folder, "startup.jsonl")
        self.x.env.update(WINEPATH=windows_path(STANDIN_DIR),
                          QUORIN_STANDIN_RECORD=windows_path(self.record),
                          QUORIN_STANDIN_STARTUP_RECORD=windows_path(self.startup),
                          QUORIN_STANDIN_GROW_MS=str(grow_ms),
                          QUORIN_STANDIN_EXIT_CODE=exit_code)
        self.driver = winedesktop.Driver(self.x)
        self.addCleanup(self.driver.close)
        return self.driver

    def lines(self, path):
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def script_value(self, name):
        """A path from the recorded download script, as this side sees it."""
        script = self.lines(self.record)[0][4]
        value = script.split(f"${name} = '")[1].split("'")[0]
        if value[:2].upper() == "Z:":
            return value[2:].replace("\\", "/")
        out = subprocess.run([self.x.wine, "winepath", "-u", value], env=self.x.env, capture_output=True, text=True)
        return out.stdout.strip()

    def begin_update(self):
        self.driver.process.stdin.write(UPDATE + "\n")
        self.driver.process.stdin.flush()
        wait_until(lambda: self.lines(self.record), what="the download started")

    def test_window_answers_and_stays_in_front_while_the_download_runs(self):
        driver = self.start(grow_ms=20000)
        window = driver.window
        wait_until(lambda: self.x.active_window() == window, what="focus")
        self.begin_update()

        # The loop answers at once; the shell's window keeps the foreground.
        started = time.monotonic()
        rects = driver.send("rects?")
        self.assertLess(time.monotonic() - started, 5)
        self.assertTrue(rects["foreground"], rects)
        self.assertEqual(self.lines(self.startup)[0]["flags"] & STARTF_USESHOWWINDOW, STARTF_USESHOWWINDOW)
        self.assertEqual(self.lines(self.startup)[0]["show"], SW_SHOWMINNOACTIVE)

        # One update at a time.
        self.assertEqual(driver.send(UPDATE), {"command": "install_desktop_update", "reply": "failure", "value": BUSY})
        self.assertEqual(len(self.lines(self.record)), 1)

        # The notice over the page counts the installer's bytes.
        seen = set()

        def growing():
            status = driver.send("status?")
            self.assertTrue(status["visible"], status)
            self.assertTrue(status["status"].startswith("Downloading update\u2026 "), status)
            seen.add(status["status"].split(" \u00b7 ")[0])
            return len(seen) >= 3
        wait_until(growing, timeout=30, interval=0.3, what="growing byte counts")
        self.screenshot("win32_update_progress.png")

        # The window moves and minimises meanwhile.
        x0, y0, _, _ = self.x.geometry(window)
        self.x.run(["xdotool", "windowmove", str(window), str(x0 + 40), str(y0 + 30)], check=True)
        wait_until(lambda: self.x.geometry(window)[:2] == (x0 + 40, y0 + 30), what="moved")
        self.assertEqual(driver.send("desktop_window_minimize")["reply"], "success")
        wait_until(lambda: self.x.is_minimized(window), what="minimised")

        # A later start of the real executable is handed over at once and
        # brings the window back while the download still runs.
        later = self.x.start(winedesktop.env_path("QUORIN_DESKTOP_EXE"))
        _, err = later.communicate(timeout=60)
        self.assertEqual(later.returncode, 0, err)
        self.assertIn("activation", driver.next_line())
        wait_until(lambda: not self.x.is_minimized(window), what="restored by the later start")
        self.assertTrue(driver.send("status?")["status"].startswith("Downloading update"), "still downloading")

        # Answered once the download has ended and the hand-off has started.
        self.assertEqual(driver.next_line(timeout=60),
                         {"command": "install_desktop_update", "reply": "success", "value": None})
        # The hand-off records itself once it runs, which the reply does not wait for.
        calls = wait_until(lambda: len(self.lines(self.record)) >= 2 and self.lines(self.record), what="the hand-off")
        self.assertEqual(len(calls), 2)
        self.assertEqual(calls[1][:6], ["-NoProfile", "-ExecutionPolicy", "Bypass", "-WindowStyle", "Hidden", "-File"])
        self.assertFalse(driver.send("status?")["visible"])

    def test_a_failed_download_says_where_its_log_is(self):
        driver = self.start(grow_ms=300, exit_code="3")
        self.begin_update()
        reply = driver.next_line(timeout=60)
        script = self.lines(self.record)[0][4]
        log = script.split("$logPath = '")[1].split("'")[0]
        self.assertEqual(reply, {"command": "install_desktop_update", "reply": "failure",
                                 "value": f"desktop update download failed; see {log}"})
        status = driver.send("status?")
        self.assertEqual(status["status"], f"The update download failed. Its log is {log}")
        self.assertTrue(status["visible"])

    def test_closing_mid_download_ends_it(self):
        driver = self.start(grow_ms=120000)
        self.begin_update()
        installer = self.script_value("installer")
        wait_until(lambda: os.path.exists(installer) and os.path.getsize(installer) > 0, what="bytes written")
        self.assertEqual(driver.send("desktop_window_close")["reply"], "success")
        self.assertEqual(driver.process.wait(30), 0)
        # The download went with the app: the installer stops growing and stays.
        wait_until(lambda: self.stable_size(installer), timeout=30, what="the installer no longer growing")
        self.assertGreater(os.path.getsize(installer), 0)
        self.assertEqual(len(self.lines(self.record)), 1, "no hand-off")

    def stable_size(self, path):
        before = os.path.getsize(path)
        time.sleep(1)
        return os.path.getsize(path) == before


if __name__ == "__main__":
    winedesktop.main()
