"""File choosers and printing in the real frameless window: each opens as a
native dialog over the window when the user asks, and what the user picks
reaches the page as the web platform defines."""
import json
import os
import re
import subprocess
import tempfile
import time

import desktop

BINARY = desktop.binary_from_argv()
SCREENSHOTS = os.environ.get("QUORIN_SCREENSHOT_DIR") or tempfile.mkdtemp(prefix="quorin-shots-")
os.makedirs(SCREENSHOTS, exist_ok=True)
DIALOG_TIMEOUT = 60
# Debian's python3-gi belongs to Debian's own interpreter.
SYSTEM_PYTHON = "/usr/bin/python3"  # GTK's print dialog looks for printers first, slowly without a system bus

# Reports what an input received: name, relative path and content of each file.
INPUT = """
const input = document.createElement('input');
input.type = 'file';
{attributes}
input.onchange = async () => report({{ event: 'files', files: await Promise.all([...input.files].map(
    async f => [f.name, f.webkitRelativePath, await f.text()])) }});
const trigger = {via} === 'input' ? input : document.createElement('button');
if (trigger !== input) {{
  // An app's own upload button opens its hidden input.
  trigger.textContent = 'Upload';
  trigger.onclick = () => input.click();
  input.style.display = 'none';
  document.body.appendChild(input);
}}
trigger.style = 'position:fixed;left:200px;top:200px;width:300px;height:60px';
document.body.appendChild(trigger);
return null;"""


class Pickers(desktop.DesktopCase):
    def setUp(self):
        super().setUp()
        self.home = tempfile.mkdtemp(prefix="quorin-e2e-")
        files = {"docs/report.txt": "quarterly", "many/a.txt": "first", "many/b.txt": "second",
                 "album/one.txt": "photo 1", "album/nested/two.txt": "photo 2"}
        for path, text in files.items():
            os.makedirs(os.path.join(self.home, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(self.home, path), "w") as f:
                f.write(text)
        # GSettings in memory: the chooser remembers its state without a session bus.
        self.shell = desktop.Shell(self.x, BINARY, home=self.home,
                                   extra_env={"HOME": self.home, "GSETTINGS_BACKEND": "memory"})
        self.window = self.shell.wait_window()
        self.server.wait_report(lambda r: r.get("event") == "ready")

    def tearDown(self):
        self.shell.close()

    def key(self, *keys):
        for key in keys:
            self.x.run(["xdotool", "key", key], check=True)

    def click_at(self, left, top):
        x0, y0, _, _ = self.x.page_rect(self.window)
        self.x.run(["xdotool", "mousemove", str(x0 + left), str(y0 + top), "click", "1"], check=True)

    def dialogs(self):
        """The shell's windows other than the main window: {title: (window id, transient-for window id)}."""
        found = {}
        for window in self.x.windows_of(self.shell.process.pid):
            if window == self.window:
                continue
            title = re.search(r'WM_NAME\(\w+\) = "(.*)"', self.x.prop(window, "WM_NAME"))
            owner = re.search(r"window id # (0x[0-9a-f]+)", self.x.prop(window, "WM_TRANSIENT_FOR"))
            if title:
                found[title.group(1)] = (window, int(owner.group(1), 16) if owner else None)
        return found

    def wait_dialog(self, title):
        desktop.wait_until(lambda: title in self.dialogs(), timeout=DIALOG_TIMEOUT, what=f"the {title!r} dialog")
        window, owner = self.dialogs()[title]
        # Over the main window, as its dialog, and the one that takes the keys.
        self.assertEqual(owner, self.window)
        desktop.wait_until(lambda: self.x.active_window() == window, what=f"the {title!r} dialog to have the focus")

    def test_file_inputs_open_the_native_chooser_and_the_page_gets_what_the_user_picks(self):
        cases = [
            # (what, input attributes, opened by, chooser title, what the user types, then the keys, expected
            # files). Typed into the location entry, a folder's name completes to "name/", which opens the
            # folder; Delete takes the completion back, so Return picks the folder itself.
            ("one file", "", "input", "Select File", "docs/report.txt", ["Return"],
             [["report.txt", "", "quarterly"]]),
            ("several files", "input.multiple = true;", "button", "Select Files", "many/", ["Return", "ctrl+a", "Return"],
             [["a.txt", "", "first"], ["b.txt", "", "second"]]),
            ("a folder", "input.webkitdirectory = true;", "button", "Select Folder", "album", ["Delete", "Return"],
             [["one.txt", "album/one.txt", "photo 1"], ["two.txt", "album/nested/two.txt", "photo 2"]]),
        ]
        for what, attributes, via, title, typed, keys, expected in cases:
            with self.subTest(what):
                self.server.run_js("document.querySelectorAll('input, button:not(#nodrag)').forEach(e => e.remove());"
                                   + INPUT.format(attributes=attributes, via=json.dumps(via)))
                self.click_at(350, 230)
                self.wait_dialog(title)
                if what == "one file":
                    self.x.screenshot(os.path.join(SCREENSHOTS, "file-chooser.png"))
                # The user types where the file is, as in any GTK file chooser.
                self.key("ctrl+l")
                self.x.run(["xdotool", "type", "--delay", "30", os.path.join(self.home, typed)], check=True)
                # The entry completes what was typed while the user types; let it settle as a user would.
                for key in keys:
                    time.sleep(1)
                    self.key(key)
                report = self.server.wait_report(lambda r: r.get("event") == "files")
                self.assertEqual(sorted(report["files"]), expected)
                desktop.wait_until(lambda: title not in self.dialogs(), what="the chooser to close")

    def test_a_file_dropped_from_a_file_manager_reaches_a_file_input(self):
        path = os.path.join(self.home, "docs/report.txt")
        source = subprocess.Popen([SYSTEM_PYTHON, os.path.join(desktop.HERE, "drag_source.py"), path],
                                  env=self.x.env, stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(source.stdout.readline().strip(), "ready")
            # The input covers the page, as an app's drop zone does.
            self.server.run_js(INPUT.format(attributes="", via=json.dumps("input")).replace(
                "left:200px;top:200px;width:300px;height:60px", "left:0;top:0;width:100vw;height:100vh"))
            x0, y0, width, height = self.x.page_rect(self.window)
            target = (x0 + width // 2, y0 + height // 2)
            # From the source window at the screen's top left, in steps, as a hand moves.
            self.x.run(["xdotool", "mousemove", "120", "120", "mousedown", "1"], check=True)
            try:
                for step in range(1, 9):
                    time.sleep(0.1)
                    self.x.run(["xdotool", "mousemove", str(120 + (target[0] - 120) * step // 8),
                                str(120 + (target[1] - 120) * step // 8)], check=True)
                time.sleep(0.5)
            finally:
                self.x.run(["xdotool", "mouseup", "1"], check=True)
            report = self.server.wait_report(lambda r: r.get("event") == "files")
            self.assertEqual(report["files"], [["report.txt", "", "quarterly"]])
        finally:
            source.kill()
            source.wait()
            source.stdout.close()

    def test_print_opens_the_native_print_dialog(self):
        def from_script():
            self.server.run_js("""
                const b = document.createElement('button');
                b.style = 'position:fixed;left:0;top:0;width:100vw;height:100vh';
                b.onclick = () => { b.remove(); window.print(); report({ event: 'printed' }); };
                document.body.appendChild(b);
                return null;""")
            self.click_at(300, 300)

        def from_keyboard():
            self.click_at(300, 300)
            self.key("ctrl+p")
        for what, ask in (("window.print()", from_script), ("Ctrl+P", from_keyboard)):
            with self.subTest(what):
                ask()
                self.wait_dialog("Print")
                self.key("Escape")
                desktop.wait_until(lambda: "Print" not in self.dialogs(), what="the print dialog to close")
                # The page goes on afterwards.
                self.assertEqual(self.server.run_js("return 'alive'")["value"], "alive")


if __name__ == "__main__":
    desktop.main()
