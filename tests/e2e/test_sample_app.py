"""The bundled sample app in the real shell, driven as a user would: its title
bar buttons and its update form, down to a stand-in "powershell" on PATH."""
import json
import os
import tempfile
import time

import desktop

BINARY = desktop.binary_from_argv()
SOURCE_DIR = os.environ["QUORIN_SOURCE_DIR"]
SAMPLE_DIR = os.path.join(SOURCE_DIR, "web", "sample")
STANDIN_DIR = os.environ["QUORIN_STANDIN_DIR"]
SCREENSHOT_DIR = os.environ.get("QUORIN_SCREENSHOT_DIR", tempfile.gettempdir())


def sample_with_agent():
    with open(os.path.join(SAMPLE_DIR, "index.html"), encoding="utf-8") as f:
        html = f.read()
    return html.replace("</body>", '<script src="/agent.js"></script></body>')


class SampleApp(desktop.DesktopCase):
    static_dir = SAMPLE_DIR

    @classmethod
    def setUpClass(cls):
        os.makedirs(SCREENSHOT_DIR, exist_ok=True)
        super().setUpClass()
        cls.server.extra_pages["/"] = sample_with_agent()

    def start(self, exit_code="0"):
        self.server.drain()
        self.tmp = tempfile.mkdtemp(prefix="quorin-update-")
        self.record = os.path.join(self.tmp, "powershell-calls.jsonl")
        env = {
            "PATH": STANDIN_DIR + os.pathsep + os.environ.get("PATH", ""),
            "TMPDIR": self.tmp,
            "QUORIN_STANDIN_RECORD": self.record,
            "QUORIN_STANDIN_EXIT_CODE": exit_code,
        }
        shell = desktop.Shell(self.x, BINARY, extra_env=env)
        self.addCleanup(shell.close)
        shell.wait_window()
        self.server.wait_report(lambda r: r.get("event") == "ready")
        desktop.wait_until(lambda: self.text("#shell-mode") == "desktop", what="desktop mode")
        return shell

    def text(self, selector):
        return self.server.run_js(f"return document.querySelector({json.dumps(selector)}).textContent.trim();")["value"]

    def click(self, shell, selector):
        # Real pointer input at the element's centre, as a user would click.
        rect = self.server.run_js(
            f"const r = document.querySelector({json.dumps(selector)}).getBoundingClientRect();"
            "return [r.left + r.width / 2, r.top + r.height / 2];")["value"]
        x0, y0, _, _ = self.x.geometry(shell.window)
        self.x.run(["xdotool", "mousemove", str(int(x0 + rect[0])), str(int(y0 + rect[1])), "click", "1"], check=True)

    def fill(self, selector, text):
        # Synthetic key events lose characters under Xvfb; the value is set as
        # an input would set it, and the button is then clicked for real.
        self.server.run_js(f"const e = document.querySelector({json.dumps(selector)}); e.value = {json.dumps(text)};"
                           "e.dispatchEvent(new Event('input', {bubbles: true})); return null;")

    def settle_layout(self, shell):
        # The page lays itself out again and repaints after the window manager's resize.
        width = lambda: self.x.geometry(shell.window)[2]
        desktop.wait_until(lambda: self.server.run_js("return innerWidth;")["value"] == width(), what="layout")
        self.server.run_js("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
                           "await new Promise(r => setTimeout(r, 700)); return null;")

    def calls(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def test_title_bar_buttons_drive_the_window(self):
        shell = self.start()
        self.assertEqual(self.text("#app-version"), desktop.VERSION)
        self.click(shell, "#btn-maximize")
        desktop.wait_until(lambda: self.x.is_maximized(shell.window), what="maximised")
        self.settle_layout(shell)
        self.x.screenshot(os.path.join(SCREENSHOT_DIR, "sample-maximized.png"))
        self.click(shell, "#btn-maximize")
        desktop.wait_until(lambda: not self.x.is_maximized(shell.window), what="restored")
        self.settle_layout(shell)
        self.x.screenshot(os.path.join(SCREENSHOT_DIR, "sample-restored.png"))
        self.click(shell, "#btn-minimize")
        desktop.wait_until(lambda: self.x.is_minimized(shell.window), what="minimised")
        self.x.run(["xdotool", "windowactivate", str(shell.window)])
        desktop.wait_until(lambda: not self.x.is_minimized(shell.window), what="restored")
        self.click(shell, "#btn-close")
        self.assertEqual(shell.wait_exit(), 0)

    def test_the_title_bar_follows_the_window_whoever_changes_it(self):
        shell = self.start()
        maximize_icon = lambda: self.server.run_js(
            "return document.getElementById('btn-maximize').dataset.maximized;")["value"]
        focused = lambda: self.server.run_js("return document.body.dataset.windowFocused;")["value"]
        desktop.wait_until(lambda: focused() == "true", what="the title bar shown as active")
        # The window manager maximises (a taskbar's request), not the page's button.
        self.x.request_wm_state(shell.window, 1, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ")
        desktop.wait_until(lambda: maximize_icon() == "true", what="the restore icon")
        self.assertEqual(self.text("#window-state"), "Maximized")
        self.x.request_wm_state(shell.window, 0, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ")
        desktop.wait_until(lambda: maximize_icon() == "false", what="the maximise icon")
        other = desktop.subprocess.Popen(["xmessage", "-geometry", "300x120+1500+900", "in front"], env=self.x.env)
        self.addCleanup(other.kill)
        desktop.wait_until(lambda: focused() == "false", what="the title bar shown as inactive")
        self.settle_layout(shell)
        self.x.screenshot(os.path.join(SCREENSHOT_DIR, "sample-background.png"))

    def test_update_form_reaches_powershell(self):
        url = "https://downloads.example.com/QUORIN Setup 0.2.0.msi"
        cases = [
            ("0", "Installer downloaded. Close QUORIN to finish the update.", 2),
            ("3", "desktop update download failed; see {log}", 1),
        ]
        for exit_code, status, expected_calls in cases:
            with self.subTest(exit_code=exit_code):
                shell = self.start(exit_code)
                self.fill("#update-url", "  " + url + " ")
                self.click(shell, "#update-install")
                desktop.wait_until(lambda: self.calls() and self.text("#update-status") != "Downloading…",
                                   what="the update's answer")
                calls = desktop.wait_until(lambda: len(self.calls()) >= expected_calls and self.calls(),
                                           what="powershell calls")
                download = calls[0]
                self.assertEqual(download[:4], ["-NoProfile", "-ExecutionPolicy", "Bypass", "-Command"])
                self.assertIn(f"$url = '{url}';", download[4])
                stamp_files = [n for n in os.listdir(self.tmp) if n.startswith("quorin-update-")]
                log = os.path.join(self.tmp, download[4].split("$logPath = '")[1].split("'")[0].rsplit("/", 1)[-1])
                self.assertEqual(self.text("#update-status"), status.format(log=log))
                if expected_calls == 2:
                    handoff = calls[1]
                    script = [n for n in stamp_files if n.endswith(".ps1")]
                    self.assertEqual(len(script), 1)
                    self.assertEqual(handoff, ["-NoProfile", "-ExecutionPolicy", "Bypass", "-WindowStyle", "Hidden",
                                               "-File", os.path.join(self.tmp, script[0])])
                    self.assertTrue(script[0].endswith(".ps1") and
                                    download[4].count(script[0][:-4] + ".msi") == 1, "one stamp for all files")
                self.assertIsNone(shell.process.poll(), "the update does not end the application")


if __name__ == "__main__":
    desktop.main()
