"""One instance per session on Windows: a later start of the real executable
hands its directory and arguments to the running shell over WM_COPYDATA and
ends with status 0; the running window comes to the front. Any process of
the session can reach the message window, so what it sends is judged."""
import os
import subprocess

import winedesktop
from winedesktop import wait_until


class HandOver(winedesktop.WineCase):
    def setUp(self):
        self.first = winedesktop.Driver(self.x)
        self.addCleanup(self.first.close)

    def later_start(self, args=(), cwd=None):
        later = self.x.start(winedesktop.env_path("QUORIN_DESKTOP_EXE"), args=args, cwd=cwd)
        out, err = later.communicate(timeout=60)
        return later.returncode, err

    def send(self, mark, size, text):
        sender = self.x.start(winedesktop.env_path("QUORIN_COPYDATA_SENDER"),
                              args=[winedesktop.INSTANCE_CLASS, winedesktop.INSTANCE_TITLE,
                                    str(mark), str(size), text])
        out, err = sender.communicate(timeout=60)
        self.assertEqual(sender.returncode, 0, f"the message window was not found: {err}")
        return int(out.strip())

    def test_later_start_hands_over_restores_and_activates_the_first(self):
        window = self.first.window
        self.assertEqual(self.first.send("desktop_window_minimize")["reply"], "success")
        wait_until(lambda: self.x.is_minimized(window), what="minimised")

        cwd = self.scratch_dir()
        status, err = self.later_start(args=["two|words", ""], cwd=cwd)
        self.assertEqual(status, 0, err)
        activation = self.first.next_line()["activation"]
        self.assertEqual(activation["cwd"].rstrip("\\").lower(), winedesktop.windows_path(cwd).lower())
        self.assertTrue(activation["args"][0].lower().endswith("quorin-desktop.exe"), activation)
        self.assertEqual(activation["args"][1:], ["two|words", ""], "each argument whole, empty kept")

        wait_until(lambda: not self.x.is_minimized(window), what="restored")
        wait_until(lambda: self.x.active_window() == window, what="in front")
        self.assertEqual(self.x.visible_windows(winedesktop.MAIN_TITLE), [window], "no second window")
        self.assertIsNone(self.first.process.poll())

    def test_a_window_behind_another_becomes_the_foreground_window(self):
        window = self.first.window
        other = self.x.start("notepad")
        self.addCleanup(other.kill)
        wait_until(lambda: self.x.active_window() not in (None, window), what="another window in front")
        self.assertFalse(self.first.send("rects?")["foreground"])
        status, err = self.later_start()
        self.assertEqual(status, 0, err)
        self.assertIn("activation", self.first.next_line())
        # Wine 8 makes the window the foreground window but does not ask the X
        # window manager to activate an already mapped window, so the X side
        # cannot show this; the system's own record can.
        self.assertTrue(self.first.send("rects?")["foreground"])

    def test_only_the_activation_mark_is_heard_and_only_the_bytes_sent_are_read(self):
        text = "C:\\w|a|b"
        # Other marks, however well-formed the payload: answered, not acted on.
        for mark in (0, 1541, 1543, 1542 + (1 << 32)):
            self.assertEqual(self.send(mark, len(text) + 1, text), 1, mark)
        cases = [
            (len(text) + 1, {"cwd": "C:\\w", "args": ["a", "b"]}),          # with its NUL
            (len(text), {"cwd": "C:\\w", "args": ["a", "b"]}),              # unterminated
            (len(text) + 1 + 4096, {"cwd": "C:\\w", "args": ["a", "b"]}),   # over-long: NUL, then 'G's
            (6, {"cwd": "C:\\w", "args": ["a"]}),                           # cut short by cbData
            (0, {"cwd": "", "args": []}),
        ]
        for size, expected in cases:
            self.assertEqual(self.send(1542, size, text), 1, size)
            # Activations arrive in order, and a send returns only once handled,
            # so the first line after the ignored messages is this activation.
            self.assertEqual(self.first.next_line(), {"activation": expected}, size)
        self.assertIsNone(self.first.process.poll())

    def test_after_the_first_closes_the_next_start_is_first_again(self):
        self.assertEqual(self.first.send("desktop_window_close")["reply"], "success")
        self.assertEqual(self.first.process.wait(30), 0)
        # The lock and the message window went with it: the next start is the
        # first instance, and it is the one that later starts reach.
        second = winedesktop.Driver(self.x)
        self.addCleanup(second.close)
        status, err = self.later_start(args=["again"])
        self.assertEqual(status, 0, err)
        self.assertEqual(second.next_line()["activation"]["args"][1:], ["again"])


if __name__ == "__main__":
    winedesktop.main()
