"""Desktop end-to-end harness: a private X server with a window manager, a
local test server on the development origin, and the real shell binary.

Pages served by the test server run an agent that takes tasks (JavaScript to
evaluate) from the server and posts reports back, so a test can drive the page
and read what its promises settled with. Window state is read from the X
server with xprop, xwininfo and xdotool.
"""
import ctypes
import ctypes.util
import http.server
import json
import os
import queue
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_TIMEOUT = 30


def project_version():
    """The version the build was configured with (CMake's project version),
    which "plugin:app|version" answers."""
    if os.environ.get("QUORIN_VERSION"):
        return os.environ["QUORIN_VERSION"]
    with open(os.path.join(HERE, "..", "..", "CMakeLists.txt"), encoding="utf-8") as cmake:
        return re.search(r"project\(\w+ VERSION ([0-9.]+)", cmake.read()).group(1)


VERSION = project_version()

# The shell's title strip (src/shell/gtk/title_strip_gtk.cpp): its height,
# and the "Back to QUORIN" button's own colour.
STRIP_HEIGHT = 36
STRIP_BACK_BUTTON = (0x5B, 0x5B, 0xD6)


def wait_until(predicate, timeout=DEFAULT_TIMEOUT, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


def prepare_url_handler(home):
    """A stand-in browser and mail program, registered the way desktops do it.

    GIO resolves the program for an address by its scheme: the default
    application for `x-scheme-handler/<scheme>` in mimeapps.list, a .desktop
    file in an applications folder of the XDG data directories. That is what
    xdg-settings, xdg-mime and the desktops' settings write, and what the shell
    reads, so the stand-in is found exactly as a real browser would be; its
    Exec records the address it was started with."""
    record = os.path.join(home, "opened.txt")
    script = os.path.join(home, "standin-browser")
    with open(script, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{record}'\n")
    os.chmod(script, 0o755)
    applications = os.path.join(home, "data", "applications")
    os.makedirs(applications)
    with open(os.path.join(applications, "quorin-standin-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Stand-in browser\nNoDisplay=true\n"
                f"Exec={script} %u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n")
    config = os.path.join(home, "config")
    os.makedirs(config)
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n")
        for scheme in ("http", "https", "mailto"):
            f.write(f"x-scheme-handler/{scheme}=quorin-standin-browser.desktop\n")
    return record


def recorded_lines(path):
    """The lines a stand-in program has recorded so far; none before its first."""
    try:
        with open(path) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


class XSession:
    """Xvfb on a free display with openbox, so maximise and minimise happen."""

    def __init__(self, width=1920, height=1080):
        self.compositor = None
        self.wm = None
        self.xvfb = None
        # On a loaded machine a fresh X server has been seen to leave openbox
        # dead or an X client hanging; a second, fresh session has always come up.
        for attempt in range(2):
            try:
                self._start(width, height)
                return
            except AssertionError:
                self.close()
                self.wm = self.xvfb = None
                if attempt == 1:
                    raise

    def _start(self, width, height):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        self.display = ":" + number.decode().strip()
        # Xvfb has no GPU: WebKit's accelerated compositing draws nothing that
        # an X screenshot can see, so pages are painted in software here.
        self.env = dict(os.environ, DISPLAY=self.display, WEBKIT_DISABLE_COMPOSITING_MODE="1")
        self.env.pop("WAYLAND_DISPLAY", None)

        config = self._openbox_config()

        def window_manager_up():
            if self.wm is None or self.wm.poll() is not None:
                self.wm = subprocess.Popen(["openbox", "--sm-disable", "--config-file", config], env=self.env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                                     capture_output=True, text=True, timeout=5).stdout
            except subprocess.TimeoutExpired:
                return False
            return "window id" in out

        wait_until(window_manager_up, what="the window manager")

    # Openbox's own settings, with the key that maximises and restores on
    # desktops whose window manager has one (openbox binds none by default).
    MAXIMIZE_KEY = "super+Up"

    def _openbox_config(self):
        with open("/etc/xdg/openbox/rc.xml", encoding="utf-8") as f:
            text = f.read()
        keybind = '<keybind key="W-Up"><action name="ToggleMaximize"/></keybind>'
        text = text.replace("<keyboard>", "<keyboard>" + keybind, 1)
        self.config_dir = tempfile.mkdtemp(prefix="quorin-openbox-")
        path = os.path.join(self.config_dir, "rc.xml")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def run(self, argv, check=False):
        result = subprocess.run(argv, env=self.env, capture_output=True, text=True)
        if check and result.returncode != 0:
            raise AssertionError(f"{argv} failed: {result.stderr}")
        return result.stdout

    def close(self):
        for process in (self.compositor, self.wm, self.xvfb):
            if process is None:
                continue
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
        if getattr(self, "config_dir", None):
            shutil.rmtree(self.config_dir, ignore_errors=True)

    # --- window state as the X server sees it ---------------------------------
    def windows_of(self, pid):
        out = self.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)])
        return [int(w) for w in out.split()]

    def prop(self, window, name):
        return self.run(["xprop", "-id", str(window), name])

    def net_wm_state(self, window):
        return set(re.findall(r"_NET_WM_STATE_[A-Z_]+", self.prop(window, "_NET_WM_STATE")))

    def is_maximized(self, window):
        state = self.net_wm_state(window)
        return {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"} <= state

    def is_minimized(self, window):
        return "_NET_WM_STATE_HIDDEN" in self.net_wm_state(window)

    def geometry(self, window):
        out = self.run(["xwininfo", "-id", str(window)])
        values = {}
        for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
            match = re.search(rf"{key}:\s+(-?\d+)", out)
            values[key] = int(match.group(1)) if match else None
        return (values["Absolute upper-left X"], values["Absolute upper-left Y"],
                values["Width"], values["Height"])

    def active_window(self):
        out = self.run(["xdotool", "getactivewindow"]).strip()
        return int(out) if out.isdigit() else None

    def cursor_name(self):
        """The name of the cursor the X server shows now, or None if it has none."""
        with _XConnection(self.display) as x:
            return x.cursor_name()

    def input_shape(self, window):
        """The rectangles of the window that take pointer input (the X Shape extension)."""
        with _XConnection(self.display) as x:
            return x.input_shape(window)

    def request_wm_state(self, window, action, *names):
        """Asks the window manager, as a taskbar would, to add (1), remove (0)
        or toggle (2) window states such as "_NET_WM_STATE_FULLSCREEN"."""
        with _XConnection(self.display) as x:
            x.request_wm_state(window, action, names)

    def window_pixels(self, window):
        """The window's own pixels with their alpha, as the compositor gets them."""
        dump = subprocess.run(["xwd", "-id", str(window), "-silent"], env=self.env, capture_output=True, check=True)
        return parse_xwd(dump.stdout)

    def frame_extents(self, window):
        """_GTK_FRAME_EXTENTS (left, right, top, bottom): the transparent margin around the page."""
        values = re.findall(r"\d+", self.prop(window, "_GTK_FRAME_EXTENTS").partition("=")[2])
        return tuple(int(v) for v in values) if len(values) == 4 else (0, 0, 0, 0)

    def strip_back_button(self, window):
        """Where the shell's title strip has its "Back to QUORIN" button on
        screen, found by its colour; None while no strip shows."""
        rows = self.window_pixels(window)
        points = [(x, y) for y, row in enumerate(rows[:STRIP_HEIGHT + 12]) for x, pixel in enumerate(row)
                  if pixel[:3] == STRIP_BACK_BUTTON]
        if not points:
            return None
        wx, wy, _, _ = self.geometry(window)
        xs, ys = [p[0] for p in points], [p[1] for p in points]
        return wx + (min(xs) + max(xs)) // 2, wy + (min(ys) + max(ys)) // 2

    def page_rect(self, window):
        """Where the page is on screen: the window without its shadow margin."""
        x, y, width, height = self.geometry(window)
        left, right, top, bottom = self.frame_extents(window)
        return (x + left, y + top, width - left - right, height - top - bottom)

    def drag(self, start, end, until=lambda: True, what="the drag's effect"):
        """Presses the primary button at `start`, moves to `end`, waits there
        until `until()` holds and releases."""
        def move(x, y):
            self.run(["xdotool", "mousemove", str(x), str(y)], check=True)

        def moved():
            # A window-manager resize follows the pointer once the manager has
            # grabbed it; a move made before that is not seen, so move again.
            move(end[0] + 1, end[1])
            move(*end)
            return until()
        move(*start)
        self.run(["xdotool", "mousedown", "1"], check=True)
        try:
            wait_until(moved, what=what)
        finally:
            self.run(["xdotool", "mouseup", "1"], check=True)

    def start_compositor(self):
        """xcompmgr, so windows get alpha visuals that something composites."""
        self.compositor = subprocess.Popen(["xcompmgr"], env=self.env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with _XConnection(self.display) as x:
            wait_until(lambda: x.selection_owner("_NET_WM_CM_S0"), what="the compositing manager")

    def screenshot(self, path):
        # A test may be the first of the run to keep a screenshot.
        os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
        xwd = subprocess.run(["xwd", "-root", "-silent"], env=self.env, capture_output=True)
        subprocess.run(["convert", "xwd:-", path], input=xwd.stdout, check=True)
        return path


class _XFixesCursorImage(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short),
                ("width", ctypes.c_ushort), ("height", ctypes.c_ushort),
                ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.c_void_p),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


class _XRectangle(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short),
                ("width", ctypes.c_ushort), ("height", ctypes.c_ushort)]


class _XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
                ("pad", ctypes.c_long * 12)]  # the rest of an XEvent's 24 longs


class _XConnection:
    """A short Xlib connection through ctypes, for what no X tool prints:
    the cursor on screen (XFixes), input shapes and selection owners."""

    def __init__(self, display):
        self.xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.xfixes = ctypes.CDLL(ctypes.util.find_library("Xfixes"))
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        self.xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xlib.XFree.argtypes = [ctypes.c_void_p]
        self.xlib.XInternAtom.restype = ctypes.c_ulong
        self.xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.xlib.XGetSelectionOwner.restype = ctypes.c_ulong
        self.xlib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.xext = ctypes.CDLL(ctypes.util.find_library("Xext"))
        self.xext.XShapeGetRectangles.restype = ctypes.POINTER(_XRectangle)
        self.xext.XShapeGetRectangles.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                                  ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
        self.xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(_XFixesCursorImage)
        self.xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
        self.xlib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                         ctypes.POINTER(_XClientMessage)]
        self.xlib.XFlush.argtypes = [ctypes.c_void_p]
        self.connection = self.xlib.XOpenDisplay(display.encode())
        if not self.connection:
            raise AssertionError(f"cannot open {display}")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.xlib.XCloseDisplay(self.connection)

    def cursor_name(self):
        image = self.xfixes.XFixesGetCursorImage(self.connection)
        if not image:
            raise AssertionError("XFixesGetCursorImage failed")
        name = image.contents.name
        self.xlib.XFree(image)
        return name.decode() if name else None

    def input_shape(self, window):
        shape_input = 2
        count, ordering = ctypes.c_int(), ctypes.c_int()
        rects = self.xext.XShapeGetRectangles(self.connection, window, shape_input,
                                              ctypes.byref(count), ctypes.byref(ordering))
        shape = [(rects[i].x, rects[i].y, rects[i].width, rects[i].height) for i in range(count.value)]
        if rects:
            self.xlib.XFree(rects)
        return shape

    def request_wm_state(self, window, action, names):
        """What a pager or a taskbar sends the window manager: _NET_WM_STATE
        with action 0 (remove), 1 (add) or 2 (toggle) for up to two states."""
        client_message, substructure_masks = 33, (1 << 19) | (1 << 20)
        event = _XClientMessage(type=client_message, send_event=1, window=window, format=32,
                                message_type=self.xlib.XInternAtom(self.connection, b"_NET_WM_STATE", 0))
        atoms = [self.xlib.XInternAtom(self.connection, name.encode(), 0) for name in names]
        event.data[0] = action
        for i, atom in enumerate(atoms[:2]):
            event.data[1 + i] = atom
        event.data[3] = 2  # from a pager, which the window manager obeys as the user's own
        root = self.xlib.XDefaultRootWindow(self.connection)
        self.xlib.XSendEvent(self.connection, root, 0, substructure_masks, ctypes.byref(event))
        self.xlib.XFlush(self.connection)

    def selection_owner(self, name):
        atom = self.xlib.XInternAtom(self.connection, name.encode(), 0)
        return self.xlib.XGetSelectionOwner(self.connection, atom)


def parse_xwd(data):
    """An xwd dump of a 32-bit window as rows of (red, green, blue, alpha)."""
    header = struct.unpack(">25I", data[:100])
    header_size, depth, width, height = header[0], header[3], header[4], header[5]
    byte_order, bits_per_pixel, bytes_per_line, ncolors = header[7], header[11], header[12], header[19]
    if bits_per_pixel != 32:
        raise AssertionError(f"expected a 32-bit dump, got {bits_per_pixel} bits (depth {depth})")
    pixels = data[header_size + 12 * ncolors:]
    order = "<" if byte_order == 0 else ">"
    rows = []
    for y in range(height):
        line = struct.unpack_from(f"{order}{width}I", pixels, y * bytes_per_line)
        rows.append([((p >> 16) & 255, (p >> 8) & 255, p & 255, p >> 24) for p in line])
    return rows


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _send(self, status, body=b"", content_type="text/plain; charset=utf-8"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if body:
            self.wfile.write(body)

    def _peer_gone(self):
        readable, _, _ = select.select([self.connection], [], [], 0)
        try:
            return bool(readable) and self.connection.recv(1, socket.MSG_PEEK) == b""
        except OSError:
            return True

    def do_GET(self):
        server = self.server.owner
        server.requested.append(self.path)
        path = self.path.split("?", 1)[0]
        if path == "/task":
            agent = self.path.partition("agent=")[2]
            tasks = server.tasks_for(agent)
            deadline = time.monotonic() + 10
            while True:
                # A poll that the page dropped (a navigation stops its loads)
                # must not take a task with it.
                if self._peer_gone():
                    return None
                try:
                    task = tasks.get(timeout=0.25)
                except queue.Empty:
                    if time.monotonic() > deadline:
                        return self._send(204)
                    continue
                if self._peer_gone():
                    tasks.put(task)
                    return None
                break
            try:
                return self._send(200, json.dumps(task).encode(), "application/json")
            except OSError:
                tasks.put(task)
                return None
        if path in server.responses:
            if callable(server.responses[path]):
                # Speaks for itself on the connection, as a failing server would.
                self.close_connection = True
                return server.responses[path](self)
            status, headers, body = server.responses[path]
            self.send_response(status)
            for name, value in {"Content-Type": "text/html; charset=utf-8", **headers}.items():
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(body)
            return
        if path == "/no-content":
            # A navigation answered like this never commits.
            return self._send(204)
        if path == "/hang":
            # Keeps a navigation pending until the page stops it.
            time.sleep(10)
            return self._send(204)
        body = server.page(path)
        if body is None:
            return self._send(404, b"not found")
        content_type = "text/html; charset=utf-8"
        if path.endswith(".js"):
            content_type = "text/javascript; charset=utf-8"
        elif path.endswith(".css"):
            content_type = "text/css; charset=utf-8"
        elif path.endswith(".svg"):
            content_type = "image/svg+xml"
        self._send(200, body, content_type)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        data = self.rfile.read(length)
        if self.path.split("?", 1)[0] == "/report":
            try:
                report = json.loads(data.decode("utf-8", "replace"))
            except ValueError:
                report = {"unparsable": data.decode("utf-8", "replace")}
            report["_origin"] = self.headers.get("Origin", "")
            if report.get("event") == "ready" and report.get("agent"):
                self.server.owner.current_agent = report["agent"]
            self.server.owner.reports.put(report)
            return self._send(204)
        self._send(404)


class TestServer:
    """Serves the agent page and test pages on loopback (IPv4 and IPv6)."""

    def __init__(self, port=3000, static_dir=None, primary=None):
        """With `primary`, only listens on another port: pages and queues are the primary's."""
        self.port = port
        self.static_dir = static_dir
        # Tasks go to the agent that reported ready last, so a long poll left
        # behind by a page that has gone never takes a task meant for its successor.
        self.agent_tasks = {}
        self.agent_lock = threading.Lock()
        self.current_agent = None
        self.reports = queue.Queue()
        self.extra_pages = {}
        # path -> (status, extra headers, body bytes), for answers other than a
        # plain page, or a function given the request handler, which answers
        # on its connection itself.
        self.responses = {}
        # Every GET's request target as the client sent it, in order.
        self.requested = []
        self.servers = []
        for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
            server_class = type("Server", (http.server.ThreadingHTTPServer,),
                                {"address_family": family, "allow_reuse_address": True,
                                 "daemon_threads": True})
            try:
                server = server_class((host, port), _Handler)
            except OSError:
                if family == socket.AF_INET:
                    raise
                continue
            server.owner = primary or self
            threading.Thread(target=server.serve_forever, daemon=True).start()
            self.servers.append(server)

    def close(self):
        for server in self.servers:
            server.shutdown()
            server.server_close()

    def page(self, path):
        if path in self.extra_pages:
            return self.extra_pages[path].encode()
        if path == "/blank.html":
            return b"<!doctype html><title>blank</title>"
        if path in ("/", "/agent.html", "/agent.js"):
            with open(os.path.join(HERE, "agent.js" if path == "/agent.js" else "agent.html"), "rb") as f:
                return f.read()
        if self.static_dir:
            target = os.path.normpath(os.path.join(self.static_dir, path.lstrip("/")))
            if target.startswith(os.path.abspath(self.static_dir)) and os.path.isfile(target):
                with open(target, "rb") as f:
                    return f.read()
        return None

    def tasks_for(self, agent):
        with self.agent_lock:
            return self.agent_tasks.setdefault(agent, queue.Queue())

    def eval(self, code):
        """Queues JavaScript for the newest agent page; it reports what the code returns."""
        task_id = f"t{time.monotonic_ns()}"
        self.tasks_for(self.current_agent).put({"id": task_id, "code": code})
        return task_id

    def wait_report(self, predicate=lambda r: True, timeout=DEFAULT_TIMEOUT):
        deadline = time.monotonic() + timeout
        skipped = []
        try:
            while True:
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError(f"no matching report; saw {skipped[-5:]}")
                try:
                    report = self.reports.get(timeout=remaining)
                except queue.Empty:
                    continue
                if predicate(report):
                    return report
                skipped.append(report)
        finally:
            for report in skipped:
                self.reports.put(report)

    def result_of(self, task_id, timeout=DEFAULT_TIMEOUT):
        return self.wait_report(lambda r: r.get("task") == task_id, timeout)

    def run_js(self, code, timeout=DEFAULT_TIMEOUT):
        """Evaluates `code` (an async function body) in the page; returns its report."""
        return self.result_of(self.eval(code), timeout)

    def drain(self):
        while not self.reports.empty():
            self.reports.get_nowait()


class Shell:
    """The real shell binary in the X session, with private user directories."""

    def __init__(self, session, binary, extra_env=None, args=(), cwd=None, home=None):
        self.session = session
        self.home = home or tempfile.mkdtemp(prefix="quorin-e2e-")
        runtime = os.path.join(self.home, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        self.env = dict(session.env,
                        XDG_DATA_HOME=os.path.join(self.home, "data"),
                        XDG_CACHE_HOME=os.path.join(self.home, "cache"),
                        XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                        XDG_RUNTIME_DIR=runtime,
                        NO_AT_BRIDGE="1")
        if extra_env:
            self.env.update(extra_env)
        self.stderr_path = os.path.join(self.home, "stderr.txt")
        self._stderr = open(self.stderr_path, "wb")
        self.process = subprocess.Popen([binary, *args], env=self.env, cwd=cwd or self.home,
                                        stdout=subprocess.DEVNULL, stderr=self._stderr)
        self.window = None

    def wait_window(self, timeout=DEFAULT_TIMEOUT):
        def found():
            if self.process.poll() is not None:
                raise AssertionError(f"shell exited early with {self.process.returncode}: {self.stderr()}")
            windows = self.session.windows_of(self.process.pid)
            return windows[0] if windows else None
        self.window = wait_until(found, timeout, what="the main window")
        return self.window

    def stderr(self):
        self._stderr.flush()
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        return self.process.wait(timeout)

    def close(self, keep_home=False):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._stderr.close()
        if not keep_home:
            shutil.rmtree(self.home, ignore_errors=True)


class DesktopCase(unittest.TestCase):
    """A private X session and the development server, shared by a test class."""

    static_dir = None

    @classmethod
    def setUpClass(cls):
        cls.x = XSession()
        cls.server = TestServer(3000, static_dir=cls.static_dir)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.x.close()

    def setUp(self):
        self.server.drain()


class SharedShellCase(DesktopCase):
    """One shell for the whole class, on the app's page; `pages` are served
    from the start."""

    pages = {}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server.extra_pages.update(cls.pages)
        cls.shell = Shell(cls.x, binary_from_argv())
        cls.window = cls.shell.wait_window()
        cls.server.wait_report(lambda r: r.get("event") == "ready")

    @classmethod
    def tearDownClass(cls):
        cls.shell.close()
        super().tearDownClass()

    def navigate(self, url):
        """Takes the window's page to `url`; its ready report once it is there."""
        self.server.eval(f"location.href = {json.dumps(url)}; return null;")
        return self.server.wait_report(lambda r: r.get("event") == "ready" and r.get("href") == url)


_binary = None


def binary_from_argv():
    """Tests are started as `test_x.py BINARY [unittest args]`; the path is
    taken off the arguments the first time, before unittest reads them."""
    global _binary
    if _binary is None:
        if len(sys.argv) < 2:
            raise SystemExit("usage: test_x.py PATH_TO_QUORIN_DESKTOP [unittest args]")
        _binary = os.path.abspath(sys.argv.pop(1))
    return _binary


def main():
    unittest.main(verbosity=2)
