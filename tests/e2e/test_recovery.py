"""The window when the page cannot be shown: the app's server is unreachable,
fails, or answers with something that is not the app in any of the ways a bad
network or a broken server has; or the page's web process is killed. The user
always keeps a way forward (the offline page, or the shell's title strip), and
the app comes back once its server does."""
import json
import os
import signal
import socket
import ssl
import struct
import subprocess
import tempfile
import threading
import time
import unittest

import desktop

BINARY = desktop.binary_from_argv()
SCREENSHOT_DIR = os.environ.get("QUORIN_SCREENSHOT_DIR", tempfile.gettempdir())

APP = "http://localhost:3000/"
OFFLINE = "quorin-builtin:offline"
CRASHED = "quorin-builtin:crashed"
SHOWING = "showing the built-in page "

# Loaded into the offline page through the developer tools' console, as a
# script running there would: it calls a window command and reports the answer.
PROBE = b"""
const report = (outcome) => fetch("http://localhost:3000/report",
  {method: "POST", body: JSON.stringify({probe: location.href, outcome})});
window.quorin.invoke("desktop_window_minimize").then(
  v => report({status: "resolved", value: v}), e => report({status: "rejected", value: String(e)}));
"""


def web_processes(pid):
    """The WebKitWebProcess descendants of `pid`."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command = f.read()
        except OSError:
            continue
        children.setdefault(ppid, []).append((int(entry), command))
    found, todo = [], [pid]
    while todo:
        for child, command in children.get(todo.pop(), []):
            todo.append(child)
            if b"WebKitWebProcess" in command:
                found.append(child)
    return found


class RecoveryCase(unittest.TestCase):
    """An X session; each test decides when the development server is up."""

    @classmethod
    def setUpClass(cls):
        cls.x = desktop.XSession()

    @classmethod
    def tearDownClass(cls):
        cls.x.close()

    def setUp(self):
        self.server = None
        self.shell = None

    def tearDown(self):
        if self.shell:
            self.shell.close()
        if self.server:
            self.server.close()

    def start_server(self):
        self.server = desktop.TestServer(3000)
        return self.server

    def start_shell(self):
        self.shell = desktop.Shell(self.x, BINARY)
        self.window = self.shell.wait_window()
        return self.shell

    def shown(self, address):
        return self.shell.stderr().count(SHOWING + address)

    def wait_shown(self, address, after=0):
        desktop.wait_until(lambda: self.shown(address) > after, what=f"the built-in page {address}")

    def wait_app(self):
        ready = self.server.wait_report(lambda r: r.get("event") == "ready", timeout=60)
        self.assertEqual(ready["href"], APP)
        version = self.server.run_js("return await settle(quorin.invoke('plugin:app|version'));")
        self.assertEqual(version["value"], {"status": "resolved", "value": desktop.VERSION}, "the bridge answers")

    def press(self, key):
        self.x.run(["timeout", "10", "xdotool", "windowactivate", "--sync", str(self.window)])
        self.x.run(["xdotool", "key", key], check=True)


class Unreachable(RecoveryCase):
    def test_the_offline_page_stands_in_until_the_app_answers(self):
        cases = [
            # (what, how the app fails, how the user gets it back)
            ("connection refused", "down", "retry"),
            ("server error", "503", "wait"),
        ]
        for what, failure, recovery in cases:
            with self.subTest(what):
                try:
                    self.recover_from(failure, recovery)
                finally:
                    self.tearDown()
                    self.setUp()

    def recover_from(self, failure, recovery):
        if failure == "503":
            self.start_server().responses["/"] = (503, {}, b"<h1>Service Unavailable</h1>")
        self.start_shell()
        # With Retry to press, after the third showing: the next automatic
        # retry is then 8 seconds away, so the press is what brings the app.
        self.wait_shown(OFFLINE, after=2 if recovery == "retry" else 0)
        if failure == "down":
            time.sleep(1.0)  # let the page paint
            os.makedirs(SCREENSHOT_DIR, exist_ok=True)
            self.x.screenshot(os.path.join(SCREENSHOT_DIR, "offline.png"))
            self.start_server()
        else:
            del self.server.responses["/"]
        if recovery == "retry":
            self.press("Return")
            desktop.wait_until(lambda: "at the user's request" in self.shell.stderr(), what="Retry")
        self.wait_app()
        self.assertIn(("cannot reach " if failure == "down" else "with status 503"), self.shell.stderr())
        # The built-in page stays behind in the history; going back does not bring it.
        shown = self.shown(OFFLINE)
        self.server.eval("history.back(); return null;")
        desktop.wait_until(lambda: "refused a page's navigation to " + OFFLINE in self.shell.stderr(),
                           what="the refusal of going back")
        self.assertEqual(self.server.run_js("return location.href;")["value"], APP)
        self.assertEqual(self.shown(OFFLINE), shown)

    def test_a_script_on_the_offline_page_cannot_use_the_commands(self):
        server = self.start_server()
        server.responses["/"] = (503, {}, b"busy")
        server.responses["/probe.js"] = (200, {"Content-Type": "text/javascript",
                                               "Access-Control-Allow-Origin": "*"}, PROBE)
        self.start_shell()
        self.wait_shown(OFFLINE)
        x0, y0, _, height = self.x.geometry(self.window)
        # Developer tools (on in development builds): the last entry of the
        # page's context menu, docked at the bottom with the console's prompt last.
        self.x.run(["xdotool", "mousemove", str(x0 + 300), str(y0 + 300), "click", "3"], check=True)
        time.sleep(1.0)
        self.x.run(["xdotool", "key", "Up", "Return"], check=True)
        time.sleep(3.0)
        report = None
        for _ in range(3):
            self.x.run(["xdotool", "mousemove", str(x0 + 300), str(y0 + height - 14), "click", "1"], check=True)
            time.sleep(1.0)
            self.x.run(["xdotool", "key", "ctrl+a", "BackSpace"])
            self.x.run(["xdotool", "type", "--delay", "80", 'import("http://localhost:3000/probe.js")'], check=True)
            self.x.run(["xdotool", "key", "Return"], check=True)
            try:
                report = server.wait_report(lambda r: "probe" in r, timeout=10)
                break
            except AssertionError:
                continue
        self.assertIsNotNone(report, "the console ran the probe")
        self.assertEqual(report["probe"], OFFLINE)
        self.assertEqual(report["outcome"],
                         {"status": "rejected", "value": "Command desktop_window_minimize not allowed by ACL"})
        self.assertFalse(self.x.is_minimized(self.window))

    def test_pages_cannot_open_the_built_in_pages_or_use_their_buttons(self):
        server = self.start_server()
        self.start_shell()
        server.wait_report(lambda r: r.get("event") == "ready")
        for target in (OFFLINE, CRASHED, "quorin-builtin:retry", "quorin-builtin:close", "quorin-builtin:minimize"):
            with self.subTest(target=target):
                for how in ("location.href = {}", "document.body.appendChild(document.createElement('iframe')).src = {}"):
                    before = self.shell.stderr().count("refused a page's navigation to " + target)
                    server.run_js(how.format(json.dumps(target)) + "; return null;")
                    desktop.wait_until(
                        lambda: self.shell.stderr().count("refused a page's navigation to " + target) > before,
                        what="the refusal")
                self.assertEqual(server.run_js("return location.href;")["value"], APP)
        self.assertEqual(self.shown(OFFLINE) + self.shown(CRASHED), 0)
        self.assertIsNone(self.shell.process.poll(), "the window is still open")
        self.assertFalse(self.x.is_minimized(self.window))


class WebProcessGone(RecoveryCase):
    def kill_web_process(self):
        victims = web_processes(self.shell.process.pid)
        self.assertTrue(victims, "the shell has a web process")
        for pid in victims:
            os.kill(pid, signal.SIGKILL)

    def test_the_page_comes_back_and_a_second_death_shows_a_page_to_reload(self):
        server = self.start_server()
        self.start_shell()
        server.wait_report(lambda r: r.get("event") == "ready")
        server.drain()

        self.kill_web_process()
        self.wait_app()
        self.assertIn("ended: it crashed; reloading", self.shell.stderr())

        # Again soon after: no reload loop, the built-in page instead.
        self.kill_web_process()
        self.wait_shown(CRASHED)
        self.assertIn("ended twice in a short time", self.shell.stderr())
        time.sleep(1.0)
        os.makedirs(SCREENSHOT_DIR, exist_ok=True)
        self.x.screenshot(os.path.join(SCREENSHOT_DIR, "web-process-gone.png"))
        server.drain()
        self.press("Return")
        self.wait_app()

    def hang_page(self, seconds):
        """The page's script keeps its process busy for `seconds`; a key
        press makes the engine notice that it does not answer."""
        self.server.run_js(f"setTimeout(() => {{ const end = Date.now() + {seconds * 1000};"
                           " while (Date.now() < end) {} }, 200); return null;")
        time.sleep(0.5)
        self.press("a")

    def test_a_page_that_stops_answering_is_given_up_only_after_the_bound(self):
        self.start_server()
        self.start_shell()
        self.server.wait_report(lambda r: r.get("event") == "ready")
        # A busy few seconds: the page answers again and stays as it was.
        self.hang_page(6)
        marker = f"m{time.monotonic_ns()}"
        report = self.server.run_js(f"window.marker = {json.dumps(marker)}; return window.marker;", timeout=60)
        self.assertEqual(report["value"], marker)
        self.assertNotIn("has not responded", self.shell.stderr())
        # A hang past the bound: the process is ended and the page reloaded.
        self.server.drain()
        self.hang_page(600)
        ready = self.server.wait_report(lambda r: r.get("event") == "ready", timeout=60)
        self.assertEqual(ready["href"], APP)
        self.assertIn("has not responded for 15 s; ending its process", self.shell.stderr())


def wait_for_peer(handler, seconds=60):
    """Keeps the connection open, answering nothing more, until the client goes."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and not handler._peer_gone():
        time.sleep(0.2)


def sends(data, then=None):
    """A server that writes `data` as it is, then hangs on, resets or closes."""
    def answer(handler):
        handler.wfile.write(data)
        if then == "hang":
            wait_for_peer(handler)
        elif then == "reset":
            handler.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            handler.connection.close()
    return answer


def never_answers(handler):
    wait_for_peer(handler)


class RefusedCertificateServer:
    """The app's https address on loopback with a certificate no one signed."""

    def __init__(self, folder):
        key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                        "-days", "1", "-keyout", key, "-out", cert], check=True, capture_output=True)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.listener = socket.create_server(("127.0.0.1", 443), reuse_port=False)
        self.handshakes = 0

        def serve():
            while True:
                try:
                    connection, _ = self.listener.accept()
                except OSError:
                    return
                try:
                    with context.wrap_socket(connection, server_side=True) as tls:
                        tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
                except (OSError, ssl.SSLError):
                    self.handshakes += 1
        threading.Thread(target=serve, daemon=True).start()

    def close(self):
        self.listener.close()


PORTAL = b"<!doctype html><title>Sign in to the Wi-Fi</title><form><input name=room><button>Go</button></form>"
PNG = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                    "1f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082")


class BadServers(RecoveryCase):
    """The app's own address answered each way a bad network or a broken
    server answers, while the app is shown."""

    def setUp(self):
        super().setUp()
        self.start_server()
        self.start_shell()
        self.server.wait_report(lambda r: r.get("event") == "ready")

    def go(self, path_or_url):
        url = path_or_url if "://" in path_or_url else APP.rstrip("/") + path_or_url
        self.server.drain()
        self.server.eval(f"location.href = {json.dumps(url)}; return null;")

    def offline_then_back(self, offline_before):
        self.wait_shown(OFFLINE, after=offline_before)
        # The retry is a fresh load of the address the window opened on.
        ready = self.server.wait_report(lambda r: r.get("event") == "ready", timeout=60)
        self.assertEqual(ready["href"], APP)

    def strip_then_back(self):
        button = desktop.wait_until(lambda: self.x.strip_back_button(self.window), what="the title strip")
        self.server.drain()
        # The pointer leaves the button, whose colour finds the next strip.
        self.x.run(["xdotool", "mousemove", str(button[0]), str(button[1]), "click", "1",
                    "mousemove_relative", "0", "300"], check=True)
        ready = self.server.wait_report(lambda r: r.get("event") == "ready")
        self.assertEqual(ready["href"], APP)
        desktop.wait_until(lambda: self.x.strip_back_button(self.window) is None, what="the strip gone")

    def test_every_failure_leaves_a_way_forward_and_the_app_comes_back(self):
        responses = self.server.responses
        loop = (302, {"Location": "/sso/callback?code=1"}, b"")
        responses["/sso/callback"] = (302, {"Location": "/loop"}, b"")
        cases = [
            # (what, path, the server's answer, what stands in: the offline page or the strip)
            ("401, the sign-in cancelled", "/private", (401, {}, b"<h1>Unauthorized</h1>"), "strip"),
            ("403", "/forbidden", (403, {}, b"<h1>Forbidden</h1>"), "strip"),
            ("404", "/missing", (404, {}, b"<h1>Not Found</h1>"), "strip"),
            ("407", "/proxied", (407, {}, b"<h1>Proxy Authentication Required</h1>"), "strip"),
            ("a portal's sign-in page as 200", "/portal", (200, {}, PORTAL), "strip"),
            ("an image", "/logo", (200, {"Content-Type": "image/png"}, PNG), "strip"),
            ("an answer closed early", "/early",
             sends(b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<!doctype html><h1>Half"), "strip"),
            ("503", "/busy", (503, {}, b"<h1>Service Unavailable</h1>"), "offline"),
            ("a redirect loop", "/loop", loop, "offline"),
            ("bytes that are not HTTP", "/garbage", sends(b"\x00\xffSSH-2.0-OpenSSH\r\n\r\n"), "offline"),
            ("reset in the middle of the body", "/reset",
             sends(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 9000\r\n\r\n<p>", "reset"),
             "offline"),
            ("a body that stalls", "/stall",
             sends(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 9000\r\n\r\n<!doctype html><p",
                   "hang"), "offline"),
            ("never answered", "/silent", never_answers, "offline"),
        ]
        for what, path, answer, stands_in in cases:
            with self.subTest(what):
                responses[path] = answer
                before = self.shown(OFFLINE)
                started = time.monotonic()
                self.go(path)
                if stands_in == "offline":
                    self.offline_then_back(before)
                else:
                    self.strip_then_back()
                if path == "/loop":
                    # One load follows at most a bounded number of redirects.
                    loads = [p for p in self.server.requested if p.startswith(("/loop", "/sso/callback"))]
                    self.assertLessEqual(len(loads), 2 * 11, loads)
                if path in ("/stall", "/silent"):
                    self.assertGreaterEqual(time.monotonic() - started, 19, "the bound is 20 s")

    def test_reload_keys_act_only_off_the_apps_own_page(self):
        # In the app the keys are the page's: it hears them, and nothing reloads
        # before the key pressed after them.
        self.server.run_js("window.keys = []; addEventListener('keydown', (e) => keys.push(e.key)); return null;")
        self.press("ctrl+r")
        self.press("F5")
        self.press("x")
        keys = desktop.wait_until(lambda: (self.server.run_js("return window.keys;")["value"] or [None])[-1] == "x"
                                  and self.server.run_js("return window.keys;")["value"], what="the keys in the page")
        self.assertEqual(keys, ["Control", "r", "F5", "x"])
        # Under the strip (a page without the app's title bar) Ctrl+R loads it again.
        self.server.responses["/missing"] = (404, {}, b"<h1>Not Found</h1>")
        self.go("/missing")
        desktop.wait_until(lambda: self.x.strip_back_button(self.window), what="the title strip")
        loads = self.server.requested.count("/missing")
        self.press("ctrl+r")
        desktop.wait_until(lambda: self.server.requested.count("/missing") == loads + 1, what="the page loaded again")

    def test_a_certificate_the_engine_refuses_is_never_bypassed(self):
        certificate_server = RefusedCertificateServer(tempfile.mkdtemp())
        self.addCleanup(certificate_server.close)
        before = self.shown(OFFLINE)
        self.go("https://localhost/")
        self.offline_then_back(before)
        self.assertIn("cannot reach https://localhost/: ", self.shell.stderr())
        self.assertGreaterEqual(certificate_server.handshakes, 1)


class FirstLoad(RecoveryCase):
    """The app's address answers its first load with something that is not a page."""

    def test_a_file_instead_of_the_app_shows_the_offline_page_until_the_app_answers(self):
        cases = [
            ("an attachment", (200, {"Content-Type": "text/html", "Content-Disposition": "attachment; name=a.html"},
                               b"<p>a file")),
            ("bytes to save", (200, {"Content-Type": "application/octet-stream"}, b"\x00\x01\x02")),
        ]
        for what, answer in cases:
            with self.subTest(what):
                try:
                    self.start_server().responses["/"] = answer
                    self.start_shell()
                    self.wait_shown(OFFLINE)
                    del self.server.responses["/"]
                    self.wait_app()
                finally:
                    self.tearDown()
                    self.setUp()


if __name__ == "__main__":
    desktop.main()
