"""One instance per user session, with the real shell: later starts hand over
and exit 0, the running window comes to the front."""
import os
import subprocess
import tempfile
import time

import desktop

BINARY = desktop.binary_from_argv()


class SingleInstance(desktop.DesktopCase):
    def setUp(self):
        super().setUp()
        self.home = tempfile.mkdtemp(prefix="quorin-si-")
        self.shells = []

    def tearDown(self):
        for shell in self.shells:
            shell.close(keep_home=True)
        subprocess.run(["rm", "-rf", self.home])

    def start(self, args=(), cwd=None):
        shell = desktop.Shell(self.x, BINARY, args=args, cwd=cwd, home=self.home)
        self.shells.append(shell)
        return shell

    def first(self):
        shell = self.start()
        shell.wait_window()
        self.server.wait_report(lambda r: r.get("event") == "ready")
        return shell

    def test_later_start_restores_and_activates_a_minimised_window(self):
        first = self.first()
        self.x.run(["xdotool", "windowminimize", str(first.window)], check=True)
        desktop.wait_until(lambda: self.x.is_minimized(first.window), what="minimised")
        cwd = tempfile.mkdtemp(prefix="quorin-cwd-")
        later = self.start(args=["two|words", ""], cwd=cwd)
        self.assertEqual(later.wait_exit(), 0)
        desktop.wait_until(lambda: not self.x.is_minimized(first.window), what="restored")
        desktop.wait_until(lambda: self.x.active_window() == first.window, what="active")
        self.assertEqual(self.x.windows_of(later.process.pid), [])
        self.assertIsNone(first.process.poll())

    def test_a_window_behind_another_comes_to_the_front(self):
        first = self.first()
        other = subprocess.Popen(["xmessage", "-geometry", "1600x1000+0+0", "in front"], env=self.x.env)
        try:
            desktop.wait_until(lambda: self.x.active_window() not in (None, first.window), what="another window in front")
            later = self.start()
            self.assertEqual(later.wait_exit(), 0)
            desktop.wait_until(lambda: self.x.active_window() == first.window, what="active")
        finally:
            other.kill()

    def test_twenty_starts_at_once_leave_one_instance(self):
        shells = [self.start(args=[f"start-{i}"]) for i in range(20)]
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and sum(s.process.poll() is None for s in shells) > 1:
            time.sleep(0.1)
        running = [s for s in shells if s.process.poll() is None]
        self.assertEqual(len(running), 1, "exactly one keeps running")
        self.assertTrue(all(s.process.returncode == 0 for s in shells if s is not running[0]))
        running[0].wait_window()

    def test_after_the_first_exits_the_next_start_is_first(self):
        for how in ("close command", "terminate signal", "killed"):
            with self.subTest(how=how):
                first = self.first()
                if how == "close command":
                    self.server.eval("quorin.invoke('desktop_window_close'); return null;")
                elif how == "terminate signal":
                    first.process.terminate()
                else:
                    first.process.kill()
                status = first.wait_exit()
                self.assertEqual(status, -9 if how == "killed" else 0)
                # The lock is given back (or, after a crash, recovered): the next start is first.
                second = self.first()
                self.assertIsNone(second.process.poll())
                second.process.terminate()
                second.wait_exit()


if __name__ == "__main__":
    desktop.main()
