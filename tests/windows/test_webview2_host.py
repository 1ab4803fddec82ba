"""The WebView2 host of the real quorin-desktop.exe under Wine, against the
test double of the runtime (tests/windows/runtime_double/), which Microsoft's
loader beside the executable finds through the registry as the installed
runtime. The double records what the host asks of the runtime and delivers
web messages as a given document address and frame, as the runtime would
report them; nothing renders and no page script runs."""
import json
import os
import subprocess
import time

import code_constants
import winedesktop
from winedesktop import wait_until

RUNTIME_KEY = ("HKCU\\Software\\Microsoft\\EdgeUpdate\\ClientState\\"
               "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}")
DOUBLE_SOURCE = "tests/windows/runtime_double/runtime_double.cpp"
CONTROL_CLASS = code_constants.cpp_text(DOUBLE_SOURCE, "kControlClass")
CONTROL_MARK = code_constants.cpp_value(DOUBLE_SOURCE, "kControlMark")
ORIGIN = winedesktop.env_path("QUORIN_PRODUCTION_ORIGIN")
VERSION = winedesktop.env_path("QUORIN_VERSION")
APP_PAGE = ORIGIN + "/projects/7?tab=files#top"
MARK = "0123456789abcdef" * 2
LIMIT = code_constants.cpp_value("src/shell/bridge_limits.h", "kMaxArgumentBytes")
SDK = code_constants.sdk_enums(winedesktop.env_path("QUORIN_WEBVIEW2_HEADER"))
PERMISSION_GEOLOCATION = SDK["COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION"]
PERMISSION_NOTIFICATIONS = SDK["COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS"]
STATE_DEFAULT, STATE_ALLOW, STATE_DENY = (SDK["COREWEBVIEW2_PERMISSION_STATE_" + name]
                                          for name in ("DEFAULT", "ALLOW", "DENY"))
PROCESS_FAILED_RENDER_EXITED, PROCESS_FAILED_UNRESPONSIVE, PROCESS_FAILED_FRAME_RENDER_EXITED = (
    SDK["COREWEBVIEW2_PROCESS_FAILED_KIND_" + name]
    for name in ("RENDER_PROCESS_EXITED", "RENDER_PROCESS_UNRESPONSIVE", "FRAME_RENDER_PROCESS_EXITED"))
(WEB_ERROR_UNKNOWN, WEB_ERROR_CERTIFICATE_EXPIRED, WEB_ERROR_CERTIFICATE_IS_INVALID, WEB_ERROR_SERVER_UNREACHABLE,
 WEB_ERROR_TIMEOUT, WEB_ERROR_CONNECTION_ABORTED, WEB_ERROR_CONNECTION_RESET, WEB_ERROR_DISCONNECTED,
 WEB_ERROR_CANNOT_CONNECT, WEB_ERROR_HOST_NAME_NOT_RESOLVED, WEB_ERROR_OPERATION_CANCELED,
 WEB_ERROR_CREDENTIALS_REQUIRED, WEB_ERROR_PROXY_CREDENTIALS_REQUIRED) = (
    SDK["COREWEBVIEW2_WEB_ERROR_STATUS_" + name]
    for name in ("UNKNOWN", "CERTIFICATE_EXPIRED", "CERTIFICATE_IS_INVALID", "SERVER_UNREACHABLE", "TIMEOUT",
                 "CONNECTION_ABORTED", "CONNECTION_RESET", "DISCONNECTED", "CANNOT_CONNECT", "HOST_NAME_NOT_RESOLVED",
                 "OPERATION_CANCELED", "VALID_AUTHENTICATION_CREDENTIALS_REQUIRED",
                 "VALID_PROXY_AUTHENTICATION_REQUIRED"))
# A restored frameless window keeps a band (4 px at 96 dpi) around the page,
# where the pointer reaches the window's own hit test.
BAND = code_constants.cpp_value("src/shell/win32/page_host.h", "kResizeBandWidth")
RESTORED_PAGE = [BAND, BAND, 1280 - BAND, 800 - BAND]
DIALOG_ALERT, DIALOG_CONFIRM, DIALOG_PROMPT, DIALOG_BEFOREUNLOAD = (
    SDK["COREWEBVIEW2_SCRIPT_DIALOG_KIND_" + name] for name in ("ALERT", "CONFIRM", "PROMPT", "BEFOREUNLOAD"))
# The document guard's report of the user's own click or key.
ACTIVATION = json.dumps({"kind": "activation", "mark": MARK}, separators=(",", ":")) + "\n"
STOP_DIALOGS = code_constants.cpp_text("src/shell/win32/webview2_dialogs.cpp", "kStopLabel")
# Addresses handed out less than a second apart count as one user action.
ONE_USER_ACTION = 1.1


def web_message(command, form=0, args="", ok=1, err=2, mark=MARK):
    """A call as the page-side transport (bridge_webview2.js) sends it."""
    header = json.dumps({"kind": "invoke", "cmd": command, "callback": ok, "error": err,
                         "form": form, "mark": mark}, separators=(",", ":"))
    return header + "\n" + args


class HostedPage(winedesktop.WineCase):
    """One start of quorin-desktop.exe per test, with the double as its runtime."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        folder = winedesktop.windows_path(winedesktop.env_path("QUORIN_RUNTIME_DOUBLE_FOLDER"))
        cls.x.wine_run(["reg", "add", RUNTIME_KEY, "/v", "EBWebView", "/t", "REG_SZ", "/d", folder, "/f"])

    @classmethod
    def tearDownClass(cls):
        # Other tests of the prefix expect no runtime.
        cls.x.wine_run(["reg", "delete", RUNTIME_KEY, "/f"], check=False)
        super().tearDownClass()

    def setUp(self):
        self.log_path = os.path.join(self.scratch_dir(), "runtime.log")
        self.x.env["QUORIN_RUNTIME_DOUBLE_LOG"] = winedesktop.windows_path(self.log_path)
        self.seen = 0
        self.app = self.x.start(winedesktop.env_path("QUORIN_DESKTOP_EXE"))
        self.addCleanup(self.close_app)
        self.navigated = self.wait_event(lambda e: e["event"] == "navigate", "the first navigation")
        self.window = wait_until(lambda: (self.x.visible_windows(winedesktop.MAIN_TITLE) or [None])[0],
                                 what="the main window on the X server")

    def close_app(self):
        if self.app.poll() is None:
            self.order({"do": "message", "source": APP_PAGE, "text": web_message("desktop_window_close")},
                       wait=False)
            try:
                self.app.wait(15)
            except subprocess.TimeoutExpired:
                self.app.kill()
                self.app.wait()
        for stream in (self.app.stdout, self.app.stderr):
            stream.close()

    # -- the double's log and orders

    def events(self):
        if not os.path.exists(self.log_path):
            return []
        events = []
        with open(self.log_path, encoding="utf-8", errors="replace") as log:
            for line in log:
                # Under Wine a reader has been seen to meet a line whose bytes
                # were not all there yet: what follows is read on the next look.
                try:
                    events.append(json.loads(line))
                except json.JSONDecodeError:
                    break
                if not line.endswith("\n"):
                    events.pop()
                    break
        return events

    def wait_event(self, predicate, what):
        """The first event after those already taken that satisfies `predicate`."""
        def find():
            events = self.events()
            for index in range(self.seen, len(events)):
                if predicate(events[index]):
                    self.seen = index + 1
                    return events[index]
            return None
        return wait_until(find, what=what)

    def events_since(self, start):
        return self.events()[start:]

    def order(self, order, wait=True):
        """Has the double run `order`; later waits look at what happened from
        its start on, since the host answers some orders within them."""
        start = len(self.events())
        text = json.dumps(order, separators=(",", ":"))
        for _ in range(3):
            sent = subprocess.run(
                [self.x.wine, winedesktop.env_path("QUORIN_COPYDATA_SENDER"), CONTROL_CLASS, "control",
                 str(CONTROL_MARK), str(len(text.encode("utf-8")) + 1), text],
                env=self.x.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            # Wine itself has been seen to fail to start the sender on a loaded
            # machine (status 1, none of the sender's own); nothing was sent
            # then, as the sender prints the answer only after sending.
            if sent.returncode != 1 or sent.stdout.strip():
                break
        self.assertEqual(sent.returncode, 0, f"the double's control window: {sent.stderr[-2000:]}")
        if not wait:
            return None
        self.seen = start
        done = self.wait_event(lambda e: e["event"] in ("done", "order-refused"), f"the double to run {order}")
        self.assertEqual(done["event"], "done", done)
        self.seen = start
        return done

    def call(self, command, source=APP_PAGE, frame=None, **message):
        """Delivers a call as the runtime would from `source` (in `frame`, a
        name, or the top-level document) and returns the reply the host posted
        with where it went, or None when it posted nothing."""
        start = len(self.events())
        order = {"do": "frame-message", "frame": frame} if frame else {"do": "message"}
        order.update(source=source, text=web_message(command, **{k: v for k, v in message.items()
                                                                  if k not in ("args_string_length", "args_letters")}))
        for field in ("args_string_length", "args_letters"):
            if field in message:
                order[field.replace("_", "-")] = message[field]
        self.order(order)
        posts = [e for e in self.events_since(start) if e["event"] == "post"]
        if not posts:
            return None
        self.assertEqual(len(posts), 1, "exactly one reply per call")
        prefix = f"quorin:{MARK}\n"
        self.assertTrue(posts[0]["text"].startswith(prefix), posts[0])
        return posts[0]["target"], json.loads(posts[0]["text"][len(prefix):])


class StartUp(HostedPage):
    def test_start_up_path(self):
        events = self.events()
        kinds = [e["event"] for e in events]
        environment = events[kinds.index("environment")]
        self.assertEqual(environment["runtime-type"], 0, "the installed runtime")
        self.assertIsNone(environment["browser-folder-variable"], "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER is not set")
        folder = environment["user-data-folder"]
        self.assertTrue(folder.lower().endswith("\\appdata\\local\\local.quorin.desktop"), folder)
        exe_folder = winedesktop.windows_path(os.path.dirname(winedesktop.env_path("QUORIN_DESKTOP_EXE")))
        self.assertFalse(folder.lower().startswith(exe_folder.lower()), "never beside the executable")

        self.assertEqual(events[kinds.index("create-controller")]["parent-class"], winedesktop.MAIN_CLASS)
        self.assertEqual(events[kinds.index("bounds")]["rect"], RESTORED_PAGE, "inside the resize band")
        self.assertIn({"event": "visible", "value": True}, events)
        settings = {e["name"]: e["value"] for e in events if e["event"] == "setting"}
        self.assertEqual(settings, {
            "IsScriptEnabled": True, "IsWebMessageEnabled": True,
            "IsZoomControlEnabled": False,  # zoom shortcuts off
            "AreDefaultContextMenusEnabled": False, "AreDevToolsEnabled": False,  # a release build
            "IsStatusBarEnabled": False, "AreHostObjectsAllowed": False,
            # The runtime's own error page for other sites, under the strip;
            # the shell's offline page for the app.
            "IsBuiltInErrorPageEnabled": True,
            "IsNonClientRegionSupportEnabled": True,  # the app's app-region: drag is the title bar
            "AreDefaultScriptDialogsEnabled": False,  # the shell draws them, naming the asking document
            "AreBrowserAcceleratorKeysEnabled": False,  # the shell's keys, let through one by one
        })
        self.assertNotIn("host-object", kinds)

        scripts = [e["script"] for e in events if e["event"] == "script"]
        self.assertEqual(len(scripts), 1)
        self.assertIn('defineProperty(window, "quorin"', scripts[0], "the page-side library")
        self.assertIn("chrome.webview", scripts[0], "inside its WebView2 transport")
        for report in ('ask("print")', 'ask("activation")'):
            self.assertLess(scripts[0].index(report), scripts[0].index('defineProperty(window, "quorin"'),
                            "every document's guard, before the page runs")
        self.assertLess(kinds.index("script"), kinds.index("navigate"), "in every document from the first on")
        self.assertEqual(self.navigated["uri"], ORIGIN + "/")
        self.assertIn({"event": "focus", "reason": 0}, events, "the keyboard handed to the page")

        self.assertEqual(self.x.visible_windows("Error"), [], "no dialog")
        self.assertEqual(self.x.geometry(self.window)[2:], (1280, 800))


class Bridge(HostedPage):
    def test_admitted_document_is_answered_as_on_linux(self):
        not_found = "Command no_such_command not found"
        missing = ("invalid args `downloadUrl` for command `install_desktop_update`: "
                   "command install_desktop_update missing required key downloadUrl")
        bytes_payload = ("invalid args `downloadUrl` for command `install_desktop_update`: command "
                         "install_desktop_update expected a value for key downloadUrl but the IPC call "
                         "used a bytes payload")
        wrong_type = ("invalid args `downloadUrl` for command `install_desktop_update`: "
                      "invalid type: integer `5`, expected a string")
        too_large = f"Command plugin:app|version arguments exceed the bridge limit of {LIMIT} bytes"
        cases = [
            # (command, message fields, reply id, value)
            ("plugin:app|version", {}, 1, VERSION),
            ("plugin:app|version", {"form": 1, "args": "{}", "ok": 7, "err": 8}, 7, VERSION),
            ("no_such_command", {}, 2, not_found),
            ("Desktop_window_minimize", {}, 2, "Command Desktop_window_minimize not found"),
            ("plugin:window|close", {}, 2, "Command plugin:window|close not allowed by ACL"),
            ("install_desktop_update", {}, 2, missing),
            ("install_desktop_update", {"form": 2, "args": "\u0001\u00ff"}, 2, bytes_payload),
            ("install_desktop_update", {"form": 1, "args": '{"downloadUrl":5}'}, 2, wrong_type),
            # The limit counts the arguments' UTF-8 bytes: a JSON string of
            # n letters is n + 2 bytes.
            ("plugin:app|version", {"form": 1, "args_string_length": LIMIT - 2}, 1, VERSION),
            ("plugin:app|version", {"form": 1, "args_string_length": LIMIT - 1}, 2, too_large),
            # Bytes travel one per character, zero bytes as U+0000: every one
            # of them counts, none ends the message early and lets the rest pass.
            ("plugin:app|version", {"form": 2, "args": "\u0000", "args_letters": LIMIT}, 2, too_large),
        ]
        for command, message, reply_id, value in cases:
            with self.subTest(command=command, message={k: str(v)[:40] for k, v in message.items()}):
                self.assertEqual(self.call(command, **message), ("top", {"id": reply_id, "value": value}))

    def test_refused_addresses_and_frames_get_the_access_text(self):
        refusal = {"id": 2, "value": "Command desktop_window_minimize not allowed by ACL"}
        for source in ("http://app.quorin.example/", "https://app.quorin.example.evil.example/",
                       "https://evil.example/?" + ORIGIN, "http://localhost:3001/", "about:blank",
                       "data:text/html,hello", ""):
            with self.subTest(source=source):
                self.assertEqual(self.call("desktop_window_minimize", source=source), ("top", refusal))

        # An iframe inside the admitted page is judged by its own address,
        # and the reply goes to that frame only.
        start = len(self.events())
        self.order({"do": "frame-created", "frame": "ad"})
        self.assertIn({"event": "frame-listens", "frame": "ad"}, self.events_since(start))
        self.assertEqual(self.call("desktop_window_minimize", source="https://ads.example/slot", frame="ad"),
                         ("frame:ad", refusal))
        self.assertEqual(self.call("plugin:app|version", source=ORIGIN + "/embedded", frame="ad"),
                         ("frame:ad", {"id": 1, "value": VERSION}))
        self.assertFalse(self.x.is_minimized(self.window))

        # A message that is not a call of the bridge gets nothing.
        for text in ("hello", "{}\n", web_message("plugin:app|version", mark="short"),
                     web_message("plugin:app|version", ok=3, err=3)):
            with self.subTest(text=text):
                start = len(self.events())
                self.order({"do": "message", "source": APP_PAGE, "text": text})
                self.assertEqual([e for e in self.events_since(start) if e["event"] == "post"], [])

    def test_window_commands_act_on_the_real_window(self):
        self.assertEqual(self.call("desktop_window_toggle_maximize"), ("top", {"id": 1, "value": None}))
        wait_until(lambda: self.x.is_maximized(self.window), what="maximised")
        wait_until(lambda: self.x.geometry(self.window) == (0, 0, 1920, 1080), what="the work area")
        self.wait_event(lambda e: e["event"] == "bounds" and e["rect"] == [0, 0, 1920, 1080],
                        "the page over the whole maximised window")

        self.assertEqual(self.call("desktop_window_toggle_maximize"), ("top", {"id": 1, "value": None}))
        wait_until(lambda: not self.x.is_maximized(self.window), what="restored")
        self.wait_event(lambda e: e["event"] == "bounds" and e["rect"] == RESTORED_PAGE,
                        "the page back inside the resize band")

        self.assertEqual(self.call("desktop_window_minimize"), ("top", {"id": 1, "value": None}))
        wait_until(lambda: self.x.is_minimized(self.window), what="minimised")

        self.assertEqual(self.call("desktop_window_close"), ("top", {"id": 1, "value": None}))
        self.assertEqual(self.app.wait(30), 0)
        self.assertIn({"event": "close"}, self.events(), "the controller closed with its window")


class WindowState(HostedPage):
    """getState() and its waiting form, as the page-side library sends them."""

    def posts_for(self, start, reply_id):
        prefix = f"quorin:{MARK}\n"
        return [(e["target"], json.loads(e["text"][len(prefix):])) for e in self.events_since(start)
                if e["event"] == "post" and e["text"].startswith(prefix)
                and json.loads(e["text"][len(prefix):])["id"] == reply_id]

    def wait(self, serial, source=APP_PAGE, ok=5):
        """Sends the waiting form; the index of the events from which its answer is looked for."""
        start = len(self.events())
        self.order({"do": "message", "source": source,
                    "text": web_message("plugin:window|state", form=1, args=json.dumps({"after": serial}),
                                        ok=ok, err=ok + 1)})
        return start

    def test_the_state_follows_the_window_and_reaches_only_the_apps_documents(self):
        target, reply = self.call("plugin:window|state")
        self.assertEqual(target, "top")
        state = reply["value"]
        self.assertEqual({k: state[k] for k in ("maximized", "minimized", "fullscreen")},
                         {"maximized": False, "minimized": False, "fullscreen": False})

        # Waiting: answered only when the window changes, whoever changed it;
        # as the library does, each answer is followed by the next wait.
        start = self.wait(state["serial"])
        self.assertEqual(self.posts_for(start, 5), [], "nothing changed yet")
        self.x.run(["xdotool", "windowminimize", str(self.window)], check=True)
        for _ in range(5):
            answer = wait_until(lambda: self.posts_for(start, 5), what="the change's answer")
            self.assertEqual(len(answer), 1, "one answer per wait")
            self.assertEqual(answer[0][0], "top")
            state = answer[0][1]["value"]
            if state["minimized"]:
                break
            start = self.wait(state["serial"])
        self.assertTrue(state["minimized"], state)
        self.assertFalse(state["focused"], state)
        # Brought back by a second start, as a user would.
        later = self.x.start(winedesktop.env_path("QUORIN_DESKTOP_EXE"))
        later.communicate(timeout=60)
        self.assertEqual(later.returncode, 0)
        wait_until(lambda: not self.x.is_minimized(self.window), what="restored")
        serial = self.call("plugin:window|state")[1]["value"]["serial"]

        # A frame, even the app's own, never waits; a foreign page is refused.
        self.order({"do": "frame-created", "frame": "own"})
        target, reply = self.call("plugin:window|state", source=ORIGIN + "/embedded", frame="own", form=1,
                                  args=json.dumps({"after": serial}))
        self.assertEqual((target, reply["value"]["serial"]), ("frame:own", serial))
        self.assertEqual(self.call("plugin:window|state", source="https://evil.example/", form=1,
                                   args=json.dumps({"after": serial})),
                         ("top", {"id": 2, "value": "Command plugin:window|state not allowed by ACL"}))

        # The app's document waits, then a foreign page replaces it: the
        # answer that comes later reaches nobody, while the app, back in the
        # window, hears the change after it.
        start = self.wait(serial, ok=7)
        self.order({"do": "page-navigates", "uri": "https://sso.example/login", "user": False})
        self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == "https://sso.example/login",
                        "the foreign page")
        self.assertEqual(self.call("desktop_window_toggle_maximize", source=APP_PAGE), ("top", {"id": 1, "value": None}))
        wait_until(lambda: self.x.is_maximized(self.window), what="maximised")
        self.order({"do": "page-navigates", "uri": ORIGIN + "/", "user": False})
        self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == ORIGIN + "/", "the app again")
        after = self.wait(serial + 1, ok=9)
        self.order({"do": "message", "source": APP_PAGE, "text": web_message("desktop_window_toggle_maximize")})
        answer = wait_until(lambda: self.posts_for(after, 9), what="the app's answer")
        self.assertFalse(answer[0][1]["value"]["maximized"])
        self.assertEqual(self.posts_for(start, 7), [], "the foreign page heard nothing")

    def state_becomes(self, **expected):
        def state():
            value = self.call("plugin:window|state")[1]["value"]
            return value if all(value[k] == v for k, v in expected.items()) else None
        return wait_until(state, what=f"the state {expected}")

    def test_the_state_follows_every_route(self):
        self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == ORIGIN + "/", "the app's page")
        maximized = ("_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ")

        def window_menu_maximize():
            # Alt+Space, then the menu's own letter for Maximize or Restore.
            self.order({"do": "key", "kind": SYSTEM_KEY_DOWN, "key": VK_SPACE})
            wait_until(lambda: self.open_menus() == 1, what="the window menu")
            self.x.run(["xdotool", "key", "r" if self.x.is_maximized(self.window) else "x"], check=True)
        routes = [
            ("the title bar's double click", lambda: self.order({"do": "drag-region-double-click"})),
            ("a taskbar's request", lambda: self.x.request_wm_state(self.window, 2, *maximized)),
            ("the window manager's key", lambda: self.x.run(
                ["xdotool", "key", "--clearmodifiers", winedesktop.desktop.XSession.MAXIMIZE_KEY], check=True)),
            ("the window menu's keys", window_menu_maximize),
        ]
        for what, route in routes:
            with self.subTest(what):
                route()
                self.assertTrue(self.state_becomes(maximized=True)["focused"])
                route()
                self.state_becomes(maximized=False)
        with self.subTest("focus to another window and back"):
            other = subprocess.Popen(["xmessage", "-geometry", "400x200+0+0", "in front"], env=self.x.env)
            try:
                self.assertFalse(self.state_becomes(focused=False)["minimized"])
            finally:
                other.kill()
                other.wait()
            self.x.run(["xdotool", "windowactivate", str(self.window)])
            self.state_becomes(focused=True)

    def open_menus(self):
        self.order({"do": "menus"})
        return self.wait_event(lambda e: e["event"] == "menus", "the menus")["open"]


# COREWEBVIEW2_KEY_EVENT_KIND, and the virtual keys
KEY_DOWN, SYSTEM_KEY_DOWN = 0, 2
VK_SPACE, VK_F4, VK_A = 0x20, 0x73, 0x41


class WindowKeys(HostedPage):
    """The page has the keyboard, yet Alt+Space opens the window menu and
    Alt+F4 closes the window, as on a framed window; every other key stays
    the page's."""

    def key(self, kind, key, repeat=False):
        self.order({"do": "key", "kind": kind, "key": key, "repeat": repeat})
        return self.wait_event(lambda e: e["event"] == "key", "the key's report")["handled"]

    def open_menus(self):
        self.order({"do": "menus"})
        return self.wait_event(lambda e: e["event"] == "menus", "the menus")["open"]

    def test_alt_space_opens_the_window_menu_and_alt_f4_closes_the_window(self):
        for kind, key in ((KEY_DOWN, VK_SPACE), (SYSTEM_KEY_DOWN, VK_A), (KEY_DOWN, VK_F4)):
            with self.subTest(kind=kind, key=key):
                self.assertFalse(self.key(kind, key), "the page's own key")
        self.assertEqual(self.open_menus(), 0)

        self.assertTrue(self.key(SYSTEM_KEY_DOWN, VK_SPACE))
        wait_until(lambda: self.open_menus() == 1, what="the window menu")
        self.order({"do": "menus", "close": True})
        wait_until(lambda: self.open_menus() == 0, what="the menu closed")
        # Held down, the key repeats: it is still the window's, and opens nothing more.
        self.assertTrue(self.key(SYSTEM_KEY_DOWN, VK_SPACE, repeat=True))
        self.assertTrue(self.key(SYSTEM_KEY_DOWN, VK_F4, repeat=True))
        self.assertEqual(self.open_menus(), 0)
        self.assertIsNone(self.app.poll())

        self.assertTrue(self.key(SYSTEM_KEY_DOWN, VK_F4))
        self.assertEqual(self.app.wait(30), 0)


# The hit test's answers (WM_NCHITTEST)
HT_CLIENT, HT_MINBUTTON, HT_MAXBUTTON, HT_CLOSE = 1, 8, 9, 20


def controls_report(controls, scale=1):
    """The document guard's report of the page's marked window buttons."""
    return json.dumps({"kind": "controls", "mark": MARK, "scale": scale,
                       "controls": [{"control": name, "rect": rect} for name, rect in controls]},
                      separators=(",", ":")) + "\n"


class WindowControls(HostedPage):
    """The app's page draws its own window buttons and marks them; the
    window answers for them as the system's own buttons, which is where
    Windows 11 looks for its snap layouts."""
    # In the page's CSS pixels: the right end of a 1272 px wide view.
    BUTTONS = [("minimize", [1134, 0, 46, 32]), ("maximize", [1180, 0, 46, 32]), ("close", [1226, 0, 46, 32])]

    def controls(self):
        self.order({"do": "child-windows"})
        windows = self.wait_event(lambda e: e["event"] == "child-windows", "the host's child windows")["windows"]
        return {w["text"]: w["rect"] for w in windows if w["class"] == "quorin-window-control" and w["visible"]}

    def hit_test(self, x, y):
        self.order({"do": "hit-test", "x": x, "y": y})
        found = self.wait_event(lambda e: e["event"] == "hit-test", "the hit test")
        return found["text"] if found["class"] == "quorin-window-control" else None, found["answer"], found["window-answer"]

    def looks(self, start):
        prefix = f"quorin:{MARK}\n"
        return [json.loads(e["text"][len(prefix):]) for e in self.events_since(start)
                if e["event"] == "post" and e["text"].startswith(prefix) and "look" in e["text"]]

    def wait_look(self, start, control, look):
        wait_until(lambda: {"control": control, "look": look} in self.looks(start), what=f"{control} {look} on the page")

    def report(self, source=APP_PAGE, frame=None, **more):
        order = {"do": "frame-message", "frame": frame} if frame else {"do": "message"}
        order.update(source=source, text=controls_report(self.BUTTONS, **more))
        self.order(order)

    def test_the_marked_buttons_answer_as_the_systems_and_act_on_the_window(self):
        self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == ORIGIN + "/", "the app's page")
        self.assertEqual(self.controls(), {}, "nothing marked yet")
        self.report()
        x, y, _, _ = self.x.geometry(self.window)
        left, top = x + BAND, y + BAND
        self.assertEqual(self.controls(), {name: [left + r[0], top, left + r[0] + r[2], top + r[3]]
                                           for name, r in self.BUTTONS})

        # At each button's centre the window answers as that button, and the
        # window found there says the same; a pixel off it is the page's.
        maximize = (left + 1180 + 23, top + 16)
        for (name, rect), code in zip(self.BUTTONS, (HT_MINBUTTON, HT_MAXBUTTON, HT_CLOSE)):
            with self.subTest(button=name):
                self.assertEqual(self.hit_test(left + rect[0] + 23, top + 16), (name, code, code))
        for point in ((maximize[0], top + 32), (left + 1133, top + 16)):
            with self.subTest(point=point):
                self.assertEqual(self.hit_test(*point), (None, HT_CLIENT, HT_CLIENT))

        # The pointer over a button is the system's: its look goes to the page.
        start = len(self.events())
        self.x.run(["xdotool", "mousemove", str(maximize[0]), str(maximize[1])], check=True)
        self.wait_look(start, "maximize", "hover")
        self.x.run(["xdotool", "mousemove", str(maximize[0]), str(top + 300)], check=True)
        self.wait_look(start, "maximize", "none")

        # A click maximises and restores, with the pressed look on the way.
        start = len(self.events())
        self.x.run(["xdotool", "mousemove", str(maximize[0]), str(maximize[1]), "click", "1"], check=True)
        wait_until(lambda: self.x.is_maximized(self.window), what="maximised by the page's button")
        self.wait_look(start, "maximize", "pressed")
        # Maximised, the view has no band: the buttons move with it.
        wait_until(lambda: self.controls().get("maximize") == [1180, 0, 1226, 32], what="the button moved with the view")
        self.x.run(["xdotool", "mousemove", "1203", "16", "click", "1"], check=True)
        wait_until(lambda: not self.x.is_maximized(self.window), what="restored by the page's button")

        # Pressed on a button and released off it, it does nothing, as the system's.
        x, y, _, _ = self.x.geometry(self.window)
        self.x.drag((x + BAND + 1134 + 23, y + BAND + 16), (x + BAND + 600, y + BAND + 300))
        self.assertIsNone(self.app.poll())
        self.assertFalse(self.x.is_maximized(self.window))

        # The window menu on a right click of the page's title bar.
        self.order({"do": "drag-region-right-click", "x": x + 300, "y": y + 20})
        wait_until(lambda: self.open_menus() == 1, what="the window menu")
        self.order({"do": "menus", "close": True})
        wait_until(lambda: self.open_menus() == 0, what="the menu closed")

        # Close, last: the window goes as by its close button.
        self.x.run(["xdotool", "mousemove", str(x + BAND + 1226 + 23), str(y + BAND + 16), "click", "1"], check=True)
        self.assertEqual(self.app.wait(30), 0)

    def test_no_other_document_marks_buttons_of_the_window(self):
        self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == ORIGIN + "/", "the app's page")
        x, y, _, _ = self.x.geometry(self.window)
        maximize = (x + BAND + 1180 + 23, y + BAND + 16)
        # A frame of the app's own origin, and a foreign frame.
        for name, source in (("own", ORIGIN + "/embedded"), ("foreign", "https://ads.example/")):
            self.order({"do": "frame-created", "frame": name})
            self.report(source=source, frame=name)
        self.assertEqual(self.controls(), {})

        self.report()
        self.assertEqual(len(self.controls()), 3)
        # A reload is a new document that has not marked anything yet, though
        # the address stays (the runtime raises no SourceChanged for it).
        self.order({"do": "page-navigates", "uri": ORIGIN + "/", "user": False})
        self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == ORIGIN + "/", "the app's page again")
        self.assertEqual(self.controls(), {})
        self.report()
        self.assertEqual(len(self.controls()), 3)
        # A foreign page replaces the app's: the buttons go with the app's
        # document, and its reports (or one the app's sent before it went,
        # arriving late) mark none.
        self.order({"do": "page-navigates", "uri": "https://sso.example/login", "user": False})
        self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == "https://sso.example/login",
                        "the foreign page")
        for source in ("https://sso.example/login", APP_PAGE):
            self.report(source=source)
            self.assertEqual(self.controls(), {}, source)
        self.assertEqual(self.hit_test(*maximize)[0], None)
        self.order({"do": "drag-region-right-click", "x": x + 300, "y": y + 60})
        self.assertFalse(self.wait_event(lambda e: e["event"] == "drag-region-right-click", "the click")["menu"])
        self.assertEqual(self.open_menus(), 0)

    def open_menus(self):
        self.order({"do": "menus"})
        return self.wait_event(lambda e: e["event"] == "menus", "the menus")["open"]


VK_F5, VK_F12, VK_OEM_PLUS = 0x74, 0x7B, 0xBB


class ShellKeys(HostedPage):
    """The keys a desktop app answers, the same as on Linux (shell/shell_keys.h):
    none of a browser's, reload only where the app's own page is not shown."""

    def key(self, key, **modifiers):
        self.order({"do": "key", "kind": KEY_DOWN, "key": key, **modifiers})
        event = self.wait_event(lambda e: e["event"] == "key", "the key's report")
        return event["handled"], event["browser-acts"]

    def setting(self, name):
        return next(e["value"] for e in self.events() if e["event"] == "setting" and e["name"] == name)

    def test_one_set_of_keys_and_reload_only_off_the_apps_own_page(self):
        self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == ORIGIN + "/", "the app's page")
        self.assertFalse(self.setting("AreBrowserAcceleratorKeysEnabled"))
        zoom, tools = self.setting("IsZoomControlEnabled"), self.setting("AreDevToolsEnabled")
        in_app = [
            ("Ctrl+R", ord("R"), {"ctrl": True}, (False, False)),
            ("F5", VK_F5, {}, (False, False)),
            ("Ctrl+F", ord("F"), {"ctrl": True}, (False, False)),
            ("Ctrl+U", ord("U"), {"ctrl": True}, (False, False)),
            ("Ctrl+P", ord("P"), {"ctrl": True}, (False, True)),
            ("Ctrl+Plus", VK_OEM_PLUS, {"ctrl": True}, (False, zoom)),
            ("F12", VK_F12, {}, (False, tools)),
        ]
        for what, key, modifiers, expected in in_app:
            with self.subTest(page="the app", key=what):
                self.assertEqual(self.key(key, **modifiers), expected)
        # Under the strip, Reload is the way forward; a foreign page prints nothing.
        self.order({"do": "page-navigates", "uri": "https://portal.example/login", "user": False})
        self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == "https://portal.example/login",
                        "the foreign page")
        start = len(self.events())
        self.assertEqual(self.key(ord("R"), ctrl=True), (True, False))
        self.seen = start
        self.wait_event(lambda e: e["event"] == "reload", "the reload")
        self.assertEqual(self.key(ord("P"), ctrl=True), (False, False))
        # On the offline page, F5 is its Retry: a fresh load of the app's address.
        self.order({"do": "page-navigates", "uri": ORIGIN + "/", "user": False,
                    "outcome": {"success": False, "status": WEB_ERROR_CANNOT_CONNECT, "http": 0}})
        self.wait_event(lambda e: e["event"] == "navigate-to-string", "the offline page")
        self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == "about:blank", "the offline page shown")
        start = len(self.events())
        self.assertEqual(self.key(VK_F5), (True, False))
        self.seen = start
        self.wait_event(lambda e: e["event"] == "navigate" and e["uri"] == ORIGIN + "/", "the retry")


class ResizeEdges(HostedPage):
    def test_the_band_around_the_page_resizes_the_window_and_the_page_does_not(self):
        distance = 100
        # The right edge dragged out, the left one in (the window may start
        # at the screen's left edge).
        for edge, step in (("right", distance), ("left", distance)):
            with self.subTest(edge=edge):
                x, y, width, height = self.x.geometry(self.window)
                middle = y + height // 2
                band = x + width - 1 - BAND // 2 if edge == "right" else x + BAND // 2
                # A few pixels further in the pointer is over the runtime's
                # child window, and the window stays as it is.
                page = band - 2 * BAND if edge == "right" else band + 2 * BAND
                self.x.drag((page, middle), (page + step, middle))
                expected = (x, y, width + step, height) if edge == "right" else (x + step, y, width - step, height)
                self.x.drag((band, middle), (band + step, middle),
                            until=lambda: self.x.geometry(self.window) == expected,
                            what=f"the window resized from its {edge} edge by the dragged distance")
                self.assertEqual(self.x.geometry(self.window), expected)
                self.wait_event(lambda e: e["event"] == "bounds" and e["rect"] == [
                    BAND, BAND, expected[2] - BAND, height - BAND], "the page inside the band again")


class ScaledBand(HostedPage):
    def setUp(self):
        # The user's scaling is read when the program starts.
        self.x.set_user_dpi(120)
        self.addCleanup(self.x.set_user_dpi, None)
        super().setUp()

    def test_the_band_and_the_title_strip_follow_the_windows_scaling(self):
        bounds = next(e["rect"] for e in self.events() if e["event"] == "bounds")
        self.assertEqual(bounds, [5, 5, 1600 - 5, 1000 - 5], "4 px at 96 dpi is 5 px at 120 dpi")
        # The shell's title strip over a foreign page: 32 px at 96 dpi.
        self.order({"do": "page-navigates", "uri": "https://status.example/", "user": False})
        self.wait_event(lambda e: e["event"] == "bounds" and e["rect"] == [5, 5 + 40, 1600 - 5, 1000 - 5],
                        "the page below a strip of 40 px")


class PageRequests(HostedPage):
    def test_new_windows_open_links_of_admitted_pages_in_the_system_and_never_a_window(self):
        lines = self.system_opener()

        dropped = [
            # (address, requesting document, made by the user)
            ("https://docs.example/help", APP_PAGE, False),
            ("https://docs.example/help", "https://evil.example/", True),
            ("https://docs.example/help", "http://app.quorin.example/", True),
            ("https://docs.example/help", "", True),
            ("file:///C:/windows/system32/notepad.exe", APP_PAGE, True),
            ("javascript:alert(1)", APP_PAGE, True),
            ("ms-settings:privacy", APP_PAGE, True),
        ]
        opened = [
            ("https://docs.example/help?q=1", APP_PAGE, True),
            ("http://status.example/", ORIGIN + "/embedded", True),
            ("mailto:support@quorin.example", APP_PAGE, True),
        ]
        for uri, source, user in dropped + opened:
            with self.subTest(uri=uri, source=source, user=user):
                if (uri, source, user) in opened:
                    time.sleep(ONE_USER_ACTION)
                start = len(self.events())
                self.order({"do": "new-window", "uri": uri, "source": source, "user": user})
                self.assertIn({"event": "new-window", "handled": True, "new-window-set": False},
                              self.events_since(start), "never a second window")
        expected = [uri for uri, _, _ in opened]
        wait_until(lambda: len(lines()) >= len(expected), what="the system to open the addresses")
        self.assertEqual(sorted(lines()), sorted(expected))
        self.assertEqual(self.x.visible_windows(winedesktop.MAIN_TITLE), [self.window])

    def test_links_clicked_in_the_app_to_other_sites_open_in_the_system_and_the_app_stays(self):
        lines = self.system_opener()
        self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == ORIGIN + "/", "the app's page")
        cases = [
            # (address, made by the user, a redirect, cancelled, left for the
            # system), in order: each navigation that stays commits its document.
            ("https://docs.example/guide?x=1", True, False, True, True),
            ("mailto:support@quorin.example", True, False, True, True),
            # Neither shown nor handed out: refused where it starts.
            ("ms-settings:privacy", True, False, True, False),
            (ORIGIN + "/projects/8", True, False, False, False),
            ("https://cdn.example/asset", False, False, False, False),
            # A sign-in through a provider: the app's redirect to it, and the
            # user's clicks on the provider's own pages, stay in the window.
            (APP_PAGE, False, False, False, False),
            ("https://sso.example/login", True, True, False, False),
            ("https://sso.example/login/other-account", True, False, False, False),
            (ORIGIN + "/auth/callback", True, False, False, False),
            ("https://docs.example/after-sign-in", True, False, True, True),
        ]
        for uri, user, redirect, cancelled, outside in cases:
            with self.subTest(uri=uri, user=user, redirect=redirect):
                if outside:
                    time.sleep(ONE_USER_ACTION)
                start = len(self.events())
                self.order({"do": "page-navigates", "uri": uri, "user": user, "redirect": redirect})
                self.assertIn({"event": "page-navigation", "uri": uri, "cancelled": cancelled},
                              self.events_since(start))
        expected = [uri for uri, _, _, _, outside in cases if outside]
        wait_until(lambda: len(lines()) >= len(expected), what="the system to open the addresses")
        self.assertEqual(sorted(lines()), sorted(expected))
        self.assertEqual(self.x.visible_windows(winedesktop.MAIN_TITLE), [self.window])

    def test_back_and_forward_stay_in_the_window_whatever_site_they_lead_to(self):
        lines = self.system_opener()
        self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == ORIGIN + "/", "the app's page")
        for uri in ("https://sso.example/login", ORIGIN + "/", "https://sso.example/login"):
            with self.subTest(uri=uri):
                start = len(self.events())
                self.order({"do": "page-navigates", "uri": uri, "history": True})
                self.assertIn({"event": "page-navigation", "uri": uri, "cancelled": False}, self.events_since(start))
                self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == uri, f"{uri} in the window")
        # A link the user follows from the app still opens outside: the only one.
        self.order({"do": "page-navigates", "uri": ORIGIN + "/", "history": True})
        time.sleep(ONE_USER_ACTION)
        self.order({"do": "page-navigates", "uri": "https://docs.example/", "user": True})
        wait_until(lambda: lines(), what="the system to open the link")
        self.assertEqual(lines(), ["https://docs.example/"])

    def test_notifications_only_for_admitted_origins_and_never_kept_in_the_profile(self):
        # The runtime names the asking content by its origin; a decision it
        # kept in the profile would outlive a change of the access table.
        cases = [
            (APP_PAGE, PERMISSION_NOTIFICATIONS, STATE_ALLOW),
            (ORIGIN + "/embedded", PERMISSION_NOTIFICATIONS, STATE_ALLOW),
            ("http://localhost:3000/app", PERMISSION_NOTIFICATIONS, STATE_ALLOW),
            ("http://localhost:3001/", PERMISSION_NOTIFICATIONS, STATE_DENY),
            ("https://evil.example/", PERMISSION_NOTIFICATIONS, STATE_DENY),
            ("https://app.quorin.example.evil.example/", PERMISSION_NOTIFICATIONS, STATE_DENY),
            ("http://app.quorin.example/", PERMISSION_NOTIFICATIONS, STATE_DENY),
            ("", PERMISSION_NOTIFICATIONS, STATE_DENY),
            # Other permissions keep the runtime's own handling.
            (APP_PAGE, PERMISSION_GEOLOCATION, STATE_DEFAULT),
        ]
        for uri, kind, state in cases:
            with self.subTest(uri=uri, kind=kind):
                start = len(self.events())
                self.order({"do": "permission", "uri": uri, "kind": kind})
                self.assertIn({"event": "permission", "state": state, "saved-in-profile": False},
                              self.events_since(start))


class StripChecks:
    """The shell's title strip, read through the double."""
    HEIGHT = 32  # at 96 dpi

    def child_windows(self):
        self.order({"do": "child-windows"})
        return self.wait_event(lambda e: e["event"] == "child-windows", "the host's child windows")["windows"]

    def strip(self):
        """The strip and its buttons by their texts, when the strip shows."""
        windows = self.child_windows()
        strips = [w for w in windows if w["class"] == "quorin-title-strip" and w["visible"]]
        if not strips:
            return None
        buttons = {w["text"]: w["rect"] for w in windows if w["class"] == "Button" and w["visible"]}
        return strips[0], buttons

    def click(self, rect):
        x, y = (rect[0] + rect[2]) // 2, (rect[1] + rect[3]) // 2
        self.x.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)


class TitleStrip(StripChecks, HostedPage):
    def test_a_foreign_page_gets_the_shells_strip_which_moves_the_window_and_leads_back(self):
        self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == ORIGIN + "/", "the app's page")
        self.assertIsNone(self.strip(), "no strip over the app's own page")

        # The app's own redirect to a sign-in provider commits a foreign page.
        self.order({"do": "page-navigates", "uri": "https://sso.example:8443/login?next=/", "user": False})
        strip_page = [BAND, BAND + self.HEIGHT, 1280 - BAND, 800 - BAND]
        self.wait_event(lambda e: e["event"] == "bounds" and e["rect"] == strip_page, "the page below the strip")
        strip, buttons = self.strip()
        x, y, width, _ = self.x.geometry(self.window)
        self.assertEqual(strip["text"], "sso.example:8443", "the page's host")
        self.assertEqual(strip["rect"], [x + BAND, y + BAND, x + width - BAND, y + BAND + self.HEIGHT])
        self.assertEqual(set(buttons), {"Back", "Reload", "Back to QUORIN", "Minimize", "Maximize", "Close"})
        self.screenshot("win32_title_strip.png")

        # Dragged where no button is, it moves the window.
        start = (x + 300, y + BAND + self.HEIGHT // 2)
        self.x.drag(start, (start[0] + 120, start[1] + 60),
                    until=lambda: self.x.geometry(self.window)[:2] == (x + 120, y + 60),
                    what="the window moved by the strip")

        strip, buttons = self.strip()
        self.click(buttons["Maximize"])
        wait_until(lambda: self.x.is_maximized(self.window), what="maximised from the strip")
        self.wait_event(lambda e: e["event"] == "bounds" and e["rect"] == [0, self.HEIGHT, 1920, 1080],
                        "the maximised page below the strip")
        strip, buttons = self.strip()
        self.assertEqual(strip["rect"], [0, 0, 1920, self.HEIGHT])
        self.click(buttons["Restore"])
        wait_until(lambda: not self.x.is_maximized(self.window), what="restored from the strip")
        self.wait_event(lambda e: e["event"] == "bounds" and e["rect"] == strip_page, "the restored page")

        # "Back to QUORIN" opens the app's address; its page takes the strip away.
        strip, buttons = self.strip()
        start = len(self.events())
        self.click(buttons["Back to QUORIN"])
        self.wait_event(lambda e: e["event"] == "navigate" and e["uri"] == ORIGIN + "/", "the app's address")
        self.wait_event(lambda e: e["event"] == "bounds" and e["rect"] == RESTORED_PAGE, "the page without the strip")
        self.assertIsNone(self.strip())
        self.assertEqual([e["uri"] for e in self.events_since(start) if e["event"] == "navigate"], [ORIGIN + "/"])

    def test_the_strips_reload_and_back_act_on_the_page_shown(self):
        self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == ORIGIN + "/", "the app's page")
        self.order({"do": "page-navigates", "uri": "https://status.example/", "user": False})
        wait_until(self.strip, what="the strip")
        _, buttons = self.strip()
        self.click(buttons["Reload"])
        self.wait_event(lambda e: e["event"] == "reload", "the page reloaded")
        self.click(buttons["Back"])
        self.wait_event(lambda e: e["event"] == "go-back", "one page back")
        self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == ORIGIN + "/", "the app's page again")
        wait_until(lambda: self.strip() is None, what="the app without the strip")

    def test_another_sites_error_page_comes_under_the_strip_whatever_address_it_shows(self):
        self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == ORIGIN + "/", "the app's page")
        for address in ("failed", "unchanged"):
            with self.subTest(address=address):
                self.order({"do": "error-pages", "address": address})
                self.order({"do": "page-navigates", "uri": "https://elsewhere.example/", "user": False,
                            "outcome": {"success": False, "status": WEB_ERROR_CANNOT_CONNECT, "http": 0}})
                self.assertTrue(self.wait_event(lambda e: e["event"] == "committed", "the error page")["error-page"])
                wait_until(self.strip, what="the strip over the runtime's error page")
                self.order({"do": "page-navigates", "uri": ORIGIN + "/", "user": False})
                wait_until(lambda: self.strip() is None, what="the app again, without the strip")

    def test_the_built_in_pages_keep_their_own_buttons(self):
        self.order({"do": "page-navigates", "uri": "https://status.example/", "user": False})
        self.wait_event(lambda e: e["event"] == "bounds" and e["rect"][1] == BAND + self.HEIGHT, "the strip")
        # The way back to the app finds its server gone (the strip may go
        # as soon as the runtime's error page commits under the app's address).
        start = len(self.events())
        self.order({"do": "page-navigates", "uri": ORIGIN + "/", "user": False,
                    "outcome": {"success": False, "status": WEB_ERROR_CANNOT_CONNECT, "http": 0}})
        self.assertEqual(self.wait_event(lambda e: e["event"] == "navigate-to-string", "the offline page")["page"],
                         "offline")
        wait_until(lambda: any(e["event"] == "bounds" and e["rect"] == RESTORED_PAGE for e in self.events_since(start)),
                   what="the page without the strip")
        self.assertIsNone(self.strip())


class Recovery(HostedPage):
    def test_process_failure_reloads_then_shows_the_built_in_page(self):
        self.order({"do": "process-failed", "kind": PROCESS_FAILED_RENDER_EXITED})
        self.wait_event(lambda e: e["event"] == "reload", "a reload")
        self.order({"do": "process-failed", "kind": PROCESS_FAILED_RENDER_EXITED})
        page = self.wait_event(lambda e: e["event"] == "navigate-to-string", "the built-in page")
        self.assertEqual(page["page"], "crashed")
        # Its Reload button goes back to the app, and the bridge refuses the
        # built-in page (a document without an address of its own).
        self.assertEqual(self.call("desktop_window_minimize", source="about:blank"),
                         ("top", {"id": 2, "value": "Command desktop_window_minimize not allowed by ACL"}))
        start = len(self.events())
        self.order({"do": "page-navigates", "uri": "quorin-builtin:retry", "user": True})
        happened = self.events_since(start)
        self.assertIn({"event": "page-navigation", "uri": "quorin-builtin:retry", "cancelled": True}, happened)
        self.assertIn({"event": "navigate", "uri": ORIGIN + "/"}, happened, "the app again")

    def test_unreachable_app_shows_the_offline_page(self):
        # The app's own pages may not reach the shell's actions.
        self.order({"do": "page-navigates", "uri": "quorin-builtin:close", "user": True})
        self.assertTrue(self.wait_event(lambda e: e["event"] == "page-navigation", "the navigation")["cancelled"])
        self.assertIsNone(self.app.poll())

        self.order({"do": "navigation-failed", "status": WEB_ERROR_CANNOT_CONNECT})
        page = self.wait_event(lambda e: e["event"] == "navigate-to-string", "the offline page")
        self.assertEqual(page["page"], "offline")
        # It retries by itself after two seconds.
        self.wait_event(lambda e: e["event"] == "navigate" and e["uri"] == ORIGIN + "/", "a retry")


class NavigationResults(HostedPage):
    def end_navigation(self, uri, success, status, http):
        """A page's navigation to `uri` that ends so; the events it caused."""
        start = len(self.events())
        self.order({"do": "page-navigates", "uri": uri, "user": False,
                    "outcome": {"success": success, "status": status, "http": http}})
        self.seen = start
        self.wait_event(lambda e: e["event"] == "completed", f"the navigation to {uri} to end")
        return self.events_since(start)

    def test_what_the_window_shows_after_each_end_of_a_navigation(self):
        """One rule for both shells (shell/load_outcome.h), from the app's page."""
        self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == ORIGIN + "/", "the app's page")
        # The server's own page (under the strip where it has no title bar),
        # or the page that was there.
        kept = [
            ("not found", ORIGIN + "/missing", False, WEB_ERROR_UNKNOWN, 404),
            ("sign-in asked, then cancelled", ORIGIN + "/private", False, WEB_ERROR_CREDENTIALS_REQUIRED, 401),
            ("proxy sign-in asked", ORIGIN + "/proxied", False, WEB_ERROR_PROXY_CREDENTIALS_REQUIRED, 407),
            ("window.stop()", ORIGIN + "/stopped", False, WEB_ERROR_UNKNOWN, 200),
            ("cancelled", ORIGIN + "/cancelled", False, WEB_ERROR_OPERATION_CANCELED, 0),
            ("a file, or another program", ORIGIN + "/aborted", False, WEB_ERROR_CONNECTION_ABORTED, 0),
            # The offline page is the app's alone: another site keeps the
            # runtime's error page or its server's own answer.
            ("another site's certificate", "https://expired.example/", False, WEB_ERROR_CERTIFICATE_EXPIRED, 0),
            ("another site cannot be reached", "https://elsewhere.example/", False, WEB_ERROR_CANNOT_CONNECT, 0),
            ("another site's server failed", "https://elsewhere.example/", True, WEB_ERROR_UNKNOWN, 503),
        ]
        for what, uri, success, status, http in kept:
            with self.subTest(what):
                events = self.end_navigation(uri, success, status, http)
                self.assertEqual([e for e in events if e["event"] == "navigate-to-string"], [], "no offline page")
        offline = [
            ("server error", ORIGIN + "/", True, WEB_ERROR_UNKNOWN, 503, "(HTTP 503)"),
            ("cannot connect", ORIGIN + "/", False, WEB_ERROR_CANNOT_CONNECT, 0, "could not connect"),
            ("name not resolved", ORIGIN + "/", False, WEB_ERROR_HOST_NAME_NOT_RESOLVED, 0, "could not connect"),
            ("reset", ORIGIN + "/", False, WEB_ERROR_CONNECTION_RESET, 0, "could not connect"),
            ("disconnected", ORIGIN + "/", False, WEB_ERROR_DISCONNECTED, 0, "could not connect"),
            ("timed out", ORIGIN + "/", False, WEB_ERROR_TIMEOUT, 0, "could not connect"),
            ("unreachable", ORIGIN + "/", False, WEB_ERROR_SERVER_UNREACHABLE, 0, "could not connect"),
            # Never bypassed, never left as the runtime's page in a frameless window.
            ("certificate expired", ORIGIN + "/", False, WEB_ERROR_CERTIFICATE_EXPIRED, 0, "certificate is not trusted"),
            ("certificate invalid", ORIGIN + "/x", False, WEB_ERROR_CERTIFICATE_IS_INVALID, 0,
             "certificate is not trusted"),
        ]
        for what, uri, success, status, http, says in offline:
            with self.subTest(what):
                start = len(self.events())
                self.end_navigation(uri, success, status, http)
                self.seen = start
                page = self.wait_event(lambda e: e["event"] == "navigate-to-string", "the offline page")
                self.assertEqual(page["page"], "offline")
                self.assertIn(says, page["sentence"])
                # Its own navigation, which the runtime reports as any other,
                # is never judged away.
                self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == "about:blank", "the offline page shown")
                self.assertNotIn("navigate-to-string-cancelled", [e["event"] for e in self.events_since(start)])


def shown_report(title_bar):
    """The document guard's word that its document has been drawn."""
    return json.dumps({"kind": "shown", "mark": MARK, "title-bar": title_bar}, separators=(",", ":")) + "\n"


class PagesWithoutATitleBar(StripChecks, HostedPage):
    """A frameless window always has a title bar: an app's page that has none
    of its own once drawn (a portal's sign-in page on the app's address, a
    server's error page) gets the shell's strip; one that draws nothing in
    time is not the app."""

    def test_an_app_page_drawn_without_a_title_bar_gets_the_strip(self):
        self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == ORIGIN + "/", "the app's page")
        for source, frame in ((ORIGIN + "/", "own"), (ORIGIN + "/earlier", None)):
            with self.subTest("not the committed top-level document", source=source, frame=frame):
                if frame:
                    self.order({"do": "frame-created", "frame": frame})
                    self.order({"do": "frame-message", "frame": frame, "source": source, "text": shown_report(False)})
                else:
                    self.order({"do": "message", "source": source, "text": shown_report(False)})
                self.assertIsNone(self.strip())
        self.order({"do": "message", "source": ORIGIN + "/", "text": shown_report(False)})
        strip, buttons = self.strip()
        self.assertEqual(strip["text"], "app.quorin.example")
        self.assertIn("Back to QUORIN", buttons)
        # A title bar its script builds later takes the strip away.
        self.order({"do": "message", "source": ORIGIN + "/", "text": shown_report(True)})
        self.assertIsNone(self.strip())

    def test_a_document_that_draws_nothing_in_time_is_not_the_app(self):
        self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == ORIGIN + "/", "the app's page")
        started = time.monotonic()
        self.order({"do": "page-navigates", "uri": ORIGIN + "/slow", "user": False, "outcome": {"stalls": True}})
        self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == ORIGIN + "/slow", "the stalled document")
        page = self.wait_event(lambda e: e["event"] == "navigate-to-string", "the offline page")
        self.assertGreaterEqual(time.monotonic() - started, 19, "the bound is 20 s")
        self.assertEqual(page["page"], "offline")
        self.assertIn("stopped answering before the app had loaded", page["sentence"])
        self.assertIn({"event": "stop"}, self.events())
        # Drawn in time, a document is the app's, however long the rest takes:
        # past the bound, the next offline page is a later failure's own.
        self.order({"do": "page-navigates", "uri": ORIGIN + "/drawn", "user": False, "outcome": {"stalls": True},
                    "then": {"do": "message", "source": ORIGIN + "/drawn", "text": shown_report(True)}})
        start = len(self.events())
        time.sleep(21)
        self.order({"do": "navigation-failed", "status": WEB_ERROR_CANNOT_CONNECT})
        self.seen = start
        page = self.wait_event(lambda e: e["event"] == "navigate-to-string", "the offline page")
        self.assertIn("could not connect", page["sentence"])


class ExternalSchemes(HostedPage):
    def test_programs_of_other_schemes_start_only_by_the_link_rules(self):
        lines = self.system_opener()
        self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == ORIGIN + "/", "the app's page")
        cases = [
            # (address, by the user, a frame's, initiating origin, handed to the system)
            ("mailto:ads@evil.example", True, True, "https://ads.example", False),
            ("mailto:ads@evil.example", False, True, ORIGIN, False),
            ("ms-officecmd:open", True, True, ORIGIN, False),
            ("ms-settings:privacy", True, True, ORIGIN, False),
            ("mailto:support@quorin.example", True, True, ORIGIN, True),
        ]
        for uri, user, frame, origin, handed in cases:
            with self.subTest(uri=uri, user=user, origin=origin):
                if handed:
                    time.sleep(ONE_USER_ACTION)
                start = len(self.events())
                order = {"do": "page-navigates", "uri": uri, "user": user, "external": True, "frame": frame}
                if origin:
                    order["origin"] = origin
                self.order(order)
                self.seen = start
                launch = self.wait_event(lambda e: e["event"] == "external-launch", "the runtime's launch")
                self.assertEqual(launch, {"event": "external-launch", "uri": uri, "cancelled": True},
                                 "never the runtime's own prompt or program")
                happened = self.events_since(start)
                self.assertNotIn("committed", [e["event"] for e in happened], "the page stays")
                self.assertNotIn("navigate-to-string", [e["event"] for e in happened], "no offline page")
        expected = [uri for uri, _, _, _, handed in cases if handed]
        wait_until(lambda: len(lines()) >= len(expected), what="the system to open the addresses")
        self.assertEqual(lines(), expected)


class ProcessFailures(HostedPage):
    def test_a_frames_renderer_that_ends_reloads_the_page(self):
        self.order({"do": "process-failed", "kind": PROCESS_FAILED_FRAME_RENDER_EXITED})
        self.wait_event(lambda e: e["event"] == "reload", "a reload")

    def test_an_unresponsive_renderer_is_given_up_only_after_the_bound(self):
        # A busy few seconds: reported every half second, then it answers by
        # itself; the page and the user's input in it stay.
        start = len(self.events())
        self.order({"do": "process-failed", "kind": PROCESS_FAILED_UNRESPONSIVE, "repeat-ms": 500,
                    "answers-after-ms": 5000})
        self.wait_event(lambda e: e["event"] == "responsive-again", "the renderer back")
        self.assertNotIn("reload", [e["event"] for e in self.events_since(start)])
        # Past the bound the page is reloaded, once; it answers again after it.
        started = time.monotonic()
        self.order({"do": "process-failed", "kind": PROCESS_FAILED_UNRESPONSIVE, "repeat-ms": 500,
                    "answers-after-reload": True})
        self.wait_event(lambda e: e["event"] == "reload", "a reload")
        self.assertGreaterEqual(time.monotonic() - started, 14, "the bound is 15 s")
        self.wait_event(lambda e: e["event"] == "responsive-again", "the renderer back")
        # A page that hangs again soon after is not reloaded for ever: once
        # more past the bound, a new view shows the built-in page to reload it.
        start = len(self.events())
        self.order({"do": "process-failed", "kind": PROCESS_FAILED_UNRESPONSIVE, "repeat-ms": 500})
        self.wait_event(lambda e: e["event"] == "close", "the controller closed")
        self.wait_event(lambda e: e["event"] == "create-controller", "a new controller")
        page = self.wait_event(lambda e: e["event"] == "navigate-to-string", "the built-in page")
        self.assertEqual(page["page"], "crashed")
        self.assertEqual([e["event"] for e in self.events_since(start)].count("reload"), 0, "no reload loop")


PROCESS_FAILED_BROWSER_EXITED = 0


class BrowserExit(StripChecks, HostedPage):
    """The browser's end: a new view once its processes are gone (they hold
    the user data folder), made from the message loop, never inside the
    runtime's event; and a way forward when it cannot be made."""

    def ends(self, **more):
        start = len(self.events())
        self.order({"do": "process-failed", "kind": PROCESS_FAILED_BROWSER_EXITED, **more})
        return start

    def new_view_after(self, exits_after):
        start = self.ends(**{"exits-after-ms": exits_after})
        self.wait_event(lambda e: e["event"] == "create-controller", "a new controller")
        self.wait_event(lambda e: e["event"] == "navigate" and e["uri"] == ORIGIN + "/", "the app again")
        return [e["event"] for e in self.events_since(start)]

    def test_a_new_view_once_the_browsers_processes_are_gone(self):
        happened = self.new_view_after(1500)
        self.assertLess(happened.index("browser-exited"), happened.index("close"),
                        "the old view closed only once the browser's processes were gone")

    def test_a_new_view_after_a_bound_when_the_processes_linger(self):
        started = time.monotonic()
        self.assertNotIn("browser-exited", self.new_view_after(-1))
        self.assertGreaterEqual(time.monotonic() - started, 9, "the bound is 10 s")

    def test_a_view_that_cannot_be_made_again_leaves_a_way_forward(self):
        self.ends(**{"controllers-refused-after": 1})
        self.wait_event(lambda e: e["event"] == "create-controller", "the failed try")
        def notice():
            windows = self.child_windows()
            return [w["text"] for w in windows if w["class"] == "quorin-desktop-status" and w["visible"]]
        wait_until(notice, what="the notice")
        self.assertIn("could not restart its page", notice()[0])
        strip, buttons = self.strip()
        self.assertIn("Close", buttons)
        self.assertIsNone(self.app.poll(), "the app did not end")
        # Tried again: the app comes back, the notice and the strip go.
        self.wait_event(lambda e: e["event"] == "create-controller", "the next try")
        self.wait_event(lambda e: e["event"] == "navigate" and e["uri"] == ORIGIN + "/", "the app again")
        wait_until(lambda: not notice() and self.strip() is None, what="the notice and the strip gone")


class DragRegions(HostedPage):
    def test_only_admitted_documents_and_the_built_in_pages_have_drag_regions(self):
        def regions_of(uri):
            return self.wait_event(lambda e: e["event"] == "document-settings" and e["uri"] == uri,
                                   f"{uri} to commit")["non-client-regions"]
        self.assertTrue(regions_of(ORIGIN + "/"), "the app's title bar moves the window")
        cases = [
            ("https://sso.example/login", False, True, False),
            (ORIGIN + "/auth/callback", False, False, True),
            ("https://status.example/", False, False, False),
            ("http://localhost:3000/", False, False, True),
        ]
        for uri, user, redirect, expected in cases:
            with self.subTest(uri=uri):
                self.order({"do": "page-navigates", "uri": uri, "user": user, "redirect": redirect})
                self.assertEqual(regions_of(uri), expected)
        # The built-in pages keep their own drag-only title bar.
        self.order({"do": "page-navigates", "uri": ORIGIN + "/", "user": False,
                    "outcome": {"success": False, "status": WEB_ERROR_CANNOT_CONNECT, "http": 0}})
        self.assertTrue(regions_of("about:blank"))

    def test_the_apps_title_bar_moves_the_window_after_a_way_back_from_a_sign_in(self):
        # Whichever moment of a navigation the runtime takes the setting at.
        for when in ("commit", "start"):
            self.order({"do": "settings-read-at", "when": when})
            for way_back in ({"history": True}, {"redirect": True}, {}):
                with self.subTest(when=when, way_back=way_back):
                    self.order({"do": "page-navigates", "uri": "https://sso.example/login", "user": False})
                    foreign = self.wait_event(lambda e: e["event"] == "document-settings",
                                              "the sign-in page")["non-client-regions"]
                    if when == "commit":
                        self.assertFalse(foreign, "no drag regions for another site")
                    self.order({"do": "page-navigates", "uri": ORIGIN + "/", "user": False, **way_back})
                    back = self.wait_event(lambda e: e["event"] == "document-settings", "the app again")
                    self.assertEqual(back["uri"], ORIGIN + "/")
                    self.assertTrue(back["non-client-regions"])
                    self.order({"do": "drag-region-double-click"})
                    self.assertTrue(self.wait_event(lambda e: e["event"] == "drag-region-double-click",
                                                    "the double click")["acted"])
                    self.order({"do": "drag-region-double-click"})


class BandColour(HostedPage):
    def test_the_resize_band_follows_the_colour_the_app_shows(self):
        def band_pixel():
            rows = self.x.window_pixels(self.window)
            return rows[len(rows) // 2][1][:3]

        def colour(value, source=APP_PAGE, frame=None):
            text = json.dumps({"kind": "colour", "mark": MARK, "value": value}, separators=(",", ":")) + "\n"
            order = {"do": "frame-message", "frame": frame} if frame else {"do": "message"}
            self.order({**order, "source": source, "text": text})

        self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == ORIGIN + "/", "the app's page")
        colour("#14161b")
        wait_until(lambda: band_pixel() == (0x14, 0x16, 0x1B), what="the band in the page's colour")
        # A theme switch in the same document.
        colour("rgb(250, 250, 250)")
        wait_until(lambda: band_pixel() == (250, 250, 250), what="the band in the page's new colour")
        # Only the app's top-level document has a say; nothing see-through or unreadable.
        self.order({"do": "frame-created", "frame": "ad"})
        for value, source, frame in (("#ff0000", "https://ads.example/", "ad"), ("#ff0000", ORIGIN + "/embedded", "ad"),
                                     ("rgba(255, 0, 0, 0.5)", APP_PAGE, None), ("red", APP_PAGE, None)):
            with self.subTest(value=value, source=source, frame=frame):
                colour(value, source, frame)
                self.assertEqual(band_pixel(), (250, 250, 250) if value.startswith("#") else (255, 255, 255))
                if not value.startswith("#"):
                    colour("rgb(250, 250, 250)")
                    wait_until(lambda: band_pixel() == (250, 250, 250), what="the page's colour again")
        # A foreign page's colour is not taken, nor a late report of the app's: the runtime's own background.
        self.order({"do": "page-navigates", "uri": "https://status.example/", "user": False})
        self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == "https://status.example/", "the foreign page")
        wait_until(lambda: band_pixel() == (255, 255, 255), what="the band in the view's default colour")
        for source in ("https://status.example/", APP_PAGE):
            colour("#14161b", source)
            self.assertEqual(band_pixel(), (255, 255, 255))


class BuiltInPages(HostedPage):
    def test_the_built_in_pages_controls_are_links_the_user_follows(self):
        self.order({"do": "navigation-failed", "status": WEB_ERROR_CANNOT_CONNECT})
        self.wait_event(lambda e: e["event"] == "navigate-to-string" and e["page"] == "offline", "the offline page")
        self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == "about:blank", "the page shown")
        self.order({"do": "click-builtin", "target": "quorin-builtin:minimize"})
        wait_until(lambda: self.x.is_minimized(self.window), what="minimised from the built-in page")


class HugeMessages(HostedPage):
    def test_a_huge_direct_message_is_refused_by_its_length_with_one_copy(self):
        size = 64 * 1024 * 1024
        start = len(self.events())
        self.order({"do": "message", "source": APP_PAGE,
                    "text": web_message("plugin:app|version", form=1), "args-string-length": size})
        happened = self.events_since(start)
        memory = next(e for e in happened if e["event"] == "message-memory")
        self.assertLess(memory["peak-growth"], memory["text-bytes"] * 1.5,
                        f"the host holds the runtime's copy of the text and no other: {memory}")
        self.assertEqual([e for e in happened if e["event"] == "post"], [], "refused without an answer")
        # And it still answers at once.
        self.assertEqual(self.call("plugin:app|version"), ("top", {"id": 1, "value": VERSION}))


class HostileSurfaces(HostedPage):
    def test_top_level_navigations_to_addresses_the_shell_neither_shows_nor_hands_out_are_refused(self):
        lines = self.system_opener()
        self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == ORIGIN + "/", "the app's page")
        refused = ["ftp://files.example/report.pdf", "smb://server/share", "unknown-scheme:anything",
                   "file:///C:/Windows/win.ini", "javascript:alert(1)", "about:blank"]
        # From the app and from a foreign page the app's redirect led to, by
        # the user or by script; a scheme with a program of its own too.
        for document in (None, "https://sso.example/login"):
            if document:
                self.order({"do": "page-navigates", "uri": document, "user": False, "redirect": True})
                self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == document, "the foreign page")
            for uri in refused + ["mailto:someone@evil.example"]:
                for user in (True, False):
                    if uri.startswith("mailto:") and user and not document:
                        continue  # the app's own mail link goes to the system
                    with self.subTest(document=document, uri=uri, user=user):
                        start = len(self.events())
                        self.order({"do": "page-navigates", "uri": uri, "user": user,
                                    "external": not uri.startswith(("ftp:", "javascript:", "about:"))})
                        happened = self.events_since(start)
                        self.assertIn({"event": "page-navigation", "uri": uri, "cancelled": True}, happened)
                        self.assertEqual([e["event"] for e in happened
                                          if e["event"] in ("committed", "external-launch", "navigate-to-string")],
                                         [], "the page stays exactly where it was")
        self.assertEqual(lines(), [], "nothing handed out")

    def test_one_user_action_hands_out_one_address(self):
        lines = self.system_opener()
        self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == ORIGIN + "/", "the app's page")
        time.sleep(ONE_USER_ACTION)
        # One click whose handler opens fifty windows.
        self.order({"do": "new-window", "uri": "https://docs.example/a", "source": APP_PAGE, "user": True,
                    "repeat": 50})
        # A click on a link out, and at once a window and a mail link.
        time.sleep(ONE_USER_ACTION)
        self.order({"do": "page-navigates", "uri": "https://docs.example/b", "user": True,
                    "then": {"do": "new-window", "uri": "https://docs.example/c", "source": APP_PAGE, "user": True,
                             "then": {"do": "page-navigates", "uri": "mailto:x@quorin.example", "user": True,
                                      "external": True, "frame": True, "origin": ORIGIN}}})
        wait_until(lambda: len(lines()) >= 2, what="the system to open the addresses")
        time.sleep(ONE_USER_ACTION)
        self.assertEqual(lines(), ["https://docs.example/a", "https://docs.example/b"])
        # A later action opens again.
        self.order({"do": "new-window", "uri": "https://docs.example/d", "source": APP_PAGE, "user": True})
        wait_until(lambda: len(lines()) >= 3, what="the next action's address")
        self.assertEqual(lines()[2:], ["https://docs.example/d"])

    def test_built_in_page_actions_only_from_its_own_committed_document_by_the_user(self):
        # Asked for in the same turn as the offline page, before it commits:
        # the document shown is still the one that failed.
        for action in ("quorin-builtin:close", "quorin-builtin:minimize"):
            with self.subTest(action=action, when="before the built-in page commits"):
                start = len(self.events())
                self.order({"do": "navigation-failed", "status": WEB_ERROR_CANNOT_CONNECT,
                            "then": {"do": "page-navigates", "uri": action, "user": True}})
                self.assertIn({"event": "page-navigation", "uri": action, "cancelled": True},
                              self.events_since(start))
                self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == "about:blank", "the offline page")
                # Its own retry brings the app back.
                self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == ORIGIN + "/", "the app again")
        self.assertIsNone(self.app.poll(), "the app is still running")
        self.assertFalse(self.x.is_minimized(self.window))
        # Once the crashed page (no retry of its own) is shown: a frame's
        # navigation, or the page's own script, does nothing.
        self.order({"do": "process-failed", "kind": PROCESS_FAILED_RENDER_EXITED})
        self.wait_event(lambda e: e["event"] == "reload", "a reload")
        self.order({"do": "process-failed", "kind": PROCESS_FAILED_RENDER_EXITED})
        self.wait_event(lambda e: e["event"] == "navigate-to-string" and e["page"] == "crashed", "the crashed page")
        self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == "about:blank", "the crashed page shown")
        for action, user, frame in (("quorin-builtin:close", True, True), ("quorin-builtin:minimize", True, True),
                                    ("quorin-builtin:retry", True, True), ("quorin-builtin:minimize", False, False),
                                    ("quorin-builtin:retry", False, False), ("quorin-builtin:close", False, False)):
            with self.subTest(action=action, user=user, frame=frame):
                start = len(self.events())
                self.order({"do": "page-navigates", "uri": action, "user": user, "frame": frame})
                self.assertNotIn("navigate", [e["event"] for e in self.events_since(start)], "no retry")
        self.assertIsNone(self.app.poll(), "the app is still running")
        self.assertFalse(self.x.is_minimized(self.window))
        # The user's own click on its Reload link.
        start = len(self.events())
        self.order({"do": "click-builtin", "target": "quorin-builtin:retry"})
        self.assertIn({"event": "navigate", "uri": ORIGIN + "/"}, self.events_since(start))

    def downloads(self, order, expect=1):
        """Runs `order`, waits for `expect` downloads the runtime then starts,
        and returns them as (address, written)."""
        start = len(self.events())
        self.order(order)
        wait_until(lambda: len([e for e in self.events_since(start) if e["event"] == "download"]) >= expect,
                   what="the runtime's downloads")
        return [(e["uri"], not e["cancelled"]) for e in self.events_since(start) if e["event"] == "download"]

    def test_a_download_goes_ahead_only_on_the_users_own_navigation_in_the_app_and_once(self):
        lines = self.system_opener()
        self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == ORIGIN + "/", "the app's page")
        report = ORIGIN + "/files/report.pdf"
        saved = {"outcome": {"download": True}}

        def navigates(uri, user, **more):
            return {"do": "page-navigates", "uri": uri, "user": user, **more}

        def clicked(order, source=APP_PAGE, frame=None):
            """`order` right after the document's report of the user's click."""
            report = {"do": "frame-message", "frame": frame} if frame else {"do": "message"}
            return {**report, "source": source, "text": ACTIVATION, "then": order}

        self.order({"do": "frame-created", "frame": "app"})
        # The app's own link, clicked by the user, and one the server sends on.
        self.assertEqual(self.downloads(clicked(navigates(report, True, **saved))), [(report, True)])
        # Whichever order the runtime reports the navigation's end and its
        # download in, even one that ends the navigation only once the
        # download is answered.
        for order in ("download-first", "end-waits"):
            with self.subTest("the download before the navigation's end", order=order):
                time.sleep(ONE_USER_ACTION)
                ordered = {"outcome": {"download": True, "download-order": order}}
                file = f"{ORIGIN}/files/{order}.pdf"
                self.assertEqual(self.downloads(clicked(navigates(file, True, **ordered))), [(file, True)])
                self.assertEqual(self.downloads(navigates(file, False, **ordered)), [(file, False)])
        self.assertEqual(self.downloads(clicked(navigates(ORIGIN + "/files/export", True, **saved,
                                                          **{"redirects-to": "https://cdn.example/export.csv"}))),
                         [("https://cdn.example/export.csv", True)])
        # The click's report may reach the host after the navigation it started.
        self.assertEqual(self.downloads(navigates(report, True, **saved,
                                                  then={"do": "message", "source": APP_PAGE, "text": ACTIVATION})),
                         [(report, True)])
        # No navigation comes before a link with a download attribute or a
        # blob the app's script saves: the user's click in the app backs one.
        blob = "blob:" + ORIGIN + "/5d0c6a55-2f8b-4a57-9a53-4b3c1f0e8d11"
        for uri in (report, blob):
            with self.subTest("the app's own download without a navigation", uri=uri):
                time.sleep(ONE_USER_ACTION)
                self.assertEqual(self.downloads(clicked({"do": "download", "uri": uri,
                                                         "then": {"do": "download", "uri": uri}}), expect=2),
                                 [(uri, True), (uri, False)], "one click, one download")

        later = ORIGIN + "/files/later"
        # Each: (what, orders run first, the order that downloads, the downloads and whether each is written).
        routes = [
            ("used once: the same address again, without a navigation of the user's", [],
             {"do": "download", "uri": report}, [(report, False)]),
            ("the app's own script, without the user", [], navigates(report, False, **saved), [(report, False)]),
            ("a refused frame inside the app, even with the user's click", [],
             clicked(navigates(report, True, frame=True, **saved)), [(report, False)]),
            ("a refused frame's link to the top-level document, clicked by the user: the app's document "
             "reported no click", [], navigates(report, True, **saved), [(report, False)]),
            ("a click reported by a frame of the app, not by its top-level document", [],
             clicked(navigates(report, True, **saved), source=ORIGIN + "/embedded", frame="app"),
             [(report, False)]),
            ("a link with a download attribute, without the user's click in the app", [],
             {"do": "download", "uri": report}, [(report, False)]),
            ("a refused frame's blob, even right after the user's click in the app", [],
             clicked({"do": "download", "uri": "blob:http://127.0.0.1:3001/0f4b1c3e-8a51-4d0e-9d76-2a8f6c1b7e90"}),
             [("blob:http://127.0.0.1:3001/0f4b1c3e-8a51-4d0e-9d76-2a8f6c1b7e90", False)]),
            ("a data: address or a blob of no origin after the user's click in the app", [],
             clicked({"do": "download", "uri": "data:application/octet-stream;base64,TVo=",
                      "then": {"do": "download", "uri": "blob:null/0f4b1c3e-8a51-4d0e-9d76-2a8f6c1b7e91"}}),
             [("data:application/octet-stream;base64,TVo=", False),
              ("blob:null/0f4b1c3e-8a51-4d0e-9d76-2a8f6c1b7e91", False)]),
            ("another site's file without a navigation after the user's click in the app", [],
             clicked({"do": "download", "uri": "https://files.example/setup.exe"}),
             [("https://files.example/setup.exe", False)]),
            ("a download without a navigation after a click reported by a frame of the app", [],
             clicked({"do": "download", "uri": report}, source=ORIGIN + "/embedded", frame="app"),
             [(report, False)]),
            ("a download without a navigation after a click on a foreign top-level page", [],
             clicked({"do": "download", "uri": report}, source="https://status.example/"), [(report, False)]),
            ("a hidden frame loads the address of the link out the user clicked",
             [clicked(navigates("https://files.example/report.pdf", True))],
             navigates("https://files.example/report.pdf", False, frame=True, **saved),
             [("https://files.example/report.pdf", False)]),
            ("a hidden frame loads an address the user's click got no file from",
             [clicked(navigates(later + "-1", True, outcome={"success": False, "http": 204, "commits": False}))],
             navigates(later + "-1", False, frame=True, **saved), [(later + "-1", False)]),
            ("a download without a navigation of an address the user's click got no file from", [],
             {"do": "download", "uri": later + "-1"}, [(later + "-1", False)]),
            # The runtime names no frame for a download: one that comes while
            # the user's navigation is under way may be the one it turns into.
            ("a hidden frame's download of the address before the user's navigation has ended: one of them goes",
             [], clicked(navigates(later + "-2", True, **saved, then={"do": "download", "uri": later + "-2"})),
             [(later + "-2", True), (later + "-2", False)]),
            ("a hidden frame that loads the address while the user's navigation is under way spends nothing, "
             "and the user's download is lost with it", [],
             clicked(navigates(later + "-3", True, **saved, then=navigates(later + "-3", False, frame=True, **saved))),
             [(later + "-3", False), (later + "-3", False)]),
            ("the next top-level document takes an unspent grant away",
             [clicked(navigates(later + "-4", True, outcome={"success": False, "status": WEB_ERROR_CONNECTION_ABORTED,
                                                             "http": 0})),
              navigates("https://status.example/", False)],
             {"do": "download", "uri": later + "-4"}, [(later + "-4", False)]),
            ("a foreign top-level page, clicked by the user, for its own file", [],
             clicked(navigates("https://status.example/export.pdf", True, **saved), source="https://status.example/"),
             [("https://status.example/export.pdf", False)]),
            ("a foreign top-level page, clicked by the user, for the app's file", [],
             clicked(navigates(report, True, **saved), source="https://status.example/"), [(report, False)]),
        ]
        for what, before, order, expected in routes:
            with self.subTest(what):
                # Each route is a user action of its own.
                time.sleep(ONE_USER_ACTION)
                for step in before:
                    uri = step.get("uri") or step["then"]["uri"]
                    if not uri.startswith(ORIGIN):
                        time.sleep(ONE_USER_ACTION)
                    self.order(step)
                    if uri == "https://status.example/":
                        self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == step["uri"],
                                        "the foreign page")
                self.assertEqual(self.downloads(order, expect=len(expected)), expected)
        self.assertEqual(lines(), ["https://files.example/report.pdf"], "the link out went to the browser")
        # Back in the app, the user's own download works again.
        self.order(navigates(ORIGIN + "/", False))
        self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == ORIGIN + "/", "the app's page again")
        self.assertEqual(self.downloads(clicked(navigates(report + "#page=2", True, **saved))),
                         [(report + "#page=2", True)])
        # A click the app's document reported well before the navigation is not behind it.
        self.order({"do": "message", "source": APP_PAGE, "text": ACTIVATION})
        time.sleep(1.5)
        self.assertEqual(self.downloads(navigates(report, True, **saved)), [(report, False)])

    def test_print_answers_only_the_apps_own_documents(self):
        self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == ORIGIN + "/", "the app's page")
        for frame in ("app", "ad"):
            self.order({"do": "frame-created", "frame": frame})
        request = json.dumps({"kind": "print", "mark": MARK}, separators=(",", ":")) + "\n"
        granted = f"quorin:{MARK}\n" + '{"print":true}'
        cases = [
            # (asking document, its frame or None for the top-level one, the message, answered)
            (APP_PAGE, None, request, True),
            (ORIGIN + "/embedded", "app", request, True),
            ("http://127.0.0.1:3001/frame", "ad", request, False),
            ("https://sso.example/login", None, request, False),
            ("", None, request, False),
            # Only the guard's own request: nothing after it, a mark of its form.
            (APP_PAGE, None, request + "x", False),
            (APP_PAGE, None, json.dumps({"kind": "print", "mark": "x"}) + "\n", False),
            (APP_PAGE, None, json.dumps({"kind": "print", "mark": MARK, "cmd": "x"}) + "\n", False),
        ]
        for source, frame, text, answered in cases:
            with self.subTest(source=source, frame=frame, text=text):
                start = len(self.events())
                order = {"do": "frame-message", "frame": frame} if frame else {"do": "message"}
                self.order({**order, "source": source, "text": text})
                posts = [e for e in self.events_since(start) if e["event"] == "post"]
                target = f"frame:{frame}" if frame else "top"
                self.assertEqual(posts, [{"event": "post", "target": target, "text": granted}] if answered else [])


class ScriptDialogs(HostedPage):
    FRAME = "http://127.0.0.1:3001/frame?step=1"

    def shown_dialogs(self):
        self.order({"do": "dialogs"})
        return self.wait_event(lambda e: e["event"] == "dialogs", "the open dialogs")["dialogs"]

    def ask(self, uri, kind, message, default="", typed=None, keys=(), then=None):
        """A document asks for a dialog (and `then`, an order run in the same
        turn); whatever the shell shows is answered at the keyboard with
        `typed`, then `keys`. Returns the dialog shown (None when none was)
        and the answer the runtime got."""
        start = len(self.events())
        order = {"do": "script-dialog", "uri": uri, "kind": kind, "message": message, "default": default}
        self.order({**order, "then": then} if then else order)
        answered = [e for e in self.events_since(start) if e["event"] == "script-dialog-answer"]
        if answered:
            self.assertEqual(self.shown_dialogs(), [], "answered without a dialog")
            return None, answered[0]
        shown = wait_until(lambda: self.shown_dialogs() or None, what="the shell's dialog")
        self.assertEqual(len(shown), 1, shown)
        box = wait_until(lambda: [w for w in self.x.visible_windows(shown[0]["title"]) if w != self.window] or None,
                         what="the dialog on the X server")[0]
        if any(STOP_DIALOGS in c["text"].replace("&", "") for c in shown[0]["controls"]):
            time.sleep(0.5)  # painted
            self.screenshot("win32_script_dialog_offers_to_stop.png")
        self.x.run(["xdotool", "windowactivate", "--sync", str(box)], check=True)
        if typed is not None:
            self.x.run(["xdotool", "key", "--delay", "50", "ctrl+a", "BackSpace"], check=True)
            self.x.run(["xdotool", "type", "--delay", "50", typed], check=True)
        for key in keys:
            self.x.run(["xdotool", "key", key], check=True)
        answer = self.wait_event(lambda e: e["event"] == "script-dialog-answer", "the dialog's answer")
        wait_until(lambda: not self.x.visible_windows(shown[0]["title"]) or
                   self.x.visible_windows(shown[0]["title"]) == [self.window], what="the dialog gone")
        return shown[0], answer

    def test_dialogs_name_the_asking_document_and_refused_ones_cannot_prompt_or_go_on(self):
        self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == ORIGIN + "/", "the app's page")
        self.assertIn({"event": "setting", "name": "AreDefaultScriptDialogsEnabled", "value": False},
                      [e for e in self.events() if e["event"] == "setting"],
                      "the runtime's own dialogs, titled with the app's address, are off")
        foreign = "https://sso.example/login?next=/"
        cases = [
            # (top-level document the page goes to first, asking document, kind, message, default text, typed, keys,
            #  (title, main text) or None when nothing shows, the stop offer, accepted, prompt's result)
            (None, APP_PAGE, DIALOG_ALERT, "Saved.", "", None, ["Return"], (winedesktop.MAIN_TITLE, None), False, True, None),
            (None, APP_PAGE, DIALOG_CONFIRM, "Delete 3 files?", "", None, ["Escape"], (winedesktop.MAIN_TITLE, None), False,
             False, None),
            (None, ORIGIN + "/embedded", DIALOG_PROMPT, "Folder name", "New folder", "Reports 2026", ["Return"],
             (winedesktop.MAIN_TITLE, None), False, True, "Reports 2026"),
            # A refused frame's prompt: no password typed "for the app" reaches it.
            (None, self.FRAME, DIALOG_PROMPT, "Your QUORIN password", "", None, [], None, False, False, None),
            (None, self.FRAME, DIALOG_ALERT, "one", "", None, ["Return"],
             ("127.0.0.1:3001", "An embedded page at 127.0.0.1:3001 says"), False, True, None),
            (None, self.FRAME, DIALOG_CONFIRM, "two", "", None, ["Return"],
             ("127.0.0.1:3001", "An embedded page at 127.0.0.1:3001 says"), False, True, None),
            # The third offers to stop them, and the user does.
            (None, self.FRAME, DIALOG_ALERT, "three", "", None, ["alt+d", "Return"],
             ("127.0.0.1:3001", "An embedded page at 127.0.0.1:3001 says"), True, True, None),
            (None, self.FRAME, DIALOG_ALERT, "four", "", None, [], None, False, False, None),
            (None, "http://127.0.0.1:3001/other", DIALOG_CONFIRM, "five", "", None, [], None, False, False, None),
            # A stopped page cannot keep the user from leaving.
            (None, self.FRAME, DIALOG_BEFOREUNLOAD, "", "", None, [], None, False, True, None),
            # A foreign top-level page speaks in its own name, and only there.
            (foreign, foreign, DIALOG_ALERT, "Signed out", "", None, ["Return"], ("sso.example", "sso.example says"),
             False, True, None),
            (None, foreign, DIALOG_PROMPT, "Password", "", None, [], None, False, False, None),
            (None, self.FRAME, DIALOG_CONFIRM, "again", "", None, ["Escape"],
             ("127.0.0.1:3001", "An embedded page at 127.0.0.1:3001 says"), False, False, None),
        ]
        for top, uri, kind, message, default, typed, keys, shows, offer, accepted, result in cases:
            if top:
                self.order({"do": "page-navigates", "uri": top, "user": False, "redirect": True})
                self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == top, "the foreign page")
            with self.subTest(top=top, uri=uri, kind=kind, message=message):
                shown, answer = self.ask(uri, kind, message, default, typed, keys)
                self.assertEqual((answer["accepted"], answer["result"]), (accepted, result), answer)
                if shows is None:
                    self.assertIsNone(shown)
                    self.assertFalse(answer["deferred"], "answered at once")
                    continue
                self.assertIsNotNone(shown, "the shell's own dialog")
                self.assertTrue(answer["deferred"], "answered once the user did")
                title, heading = shows
                texts = [c["text"] for c in shown["controls"] if c["class"] == "Static"]
                self.assertEqual(shown["title"], title)
                self.assertEqual(texts, [heading, message] if heading else [message])
                edits = [c["text"] for c in shown["controls"] if c["class"] == "Edit"]
                self.assertEqual(edits, [default] if kind == DIALOG_PROMPT else [])
                checks = [c["text"].replace("&", "") for c in shown["controls"]
                          if c["class"] == "Button" and c["text"].replace("&", "") == STOP_DIALOGS]
                self.assertEqual(checks, [STOP_DIALOGS] if offer else [])
        self.assertIsNone(self.app.poll(), "the app is still running")

    def test_a_dialog_asked_as_a_navigation_starts_still_shows(self):
        # The navigation's own timers on the window leave the dialog's alone.
        self.wait_event(lambda e: e["event"] == "committed" and e["uri"] == ORIGIN + "/", "the app's page")
        no_content = {"do": "page-navigates", "uri": ORIGIN + "/files/none", "user": False,
                      "outcome": {"success": False, "http": 204, "commits": False}}
        shown, answer = self.ask(ORIGIN + "/", DIALOG_ALERT, "Saved.", keys=["Return"], then=no_content)
        self.assertIsNotNone(shown)
        self.assertTrue(answer["accepted"])


OLDER_RUNTIME_LACKS = ["ICoreWebView2Settings9", "ICoreWebView2Frame7", "ICoreWebView2PermissionRequestedEventArgs3",
                       "ICoreWebView2NavigationCompletedEventArgs2", "ICoreWebView2_18", "ICoreWebView2Controller2"]


class OlderRuntime(HostedPage):
    """A runtime that predates interfaces the host uses where it has them."""

    def setUp(self):
        self.x.env["QUORIN_RUNTIME_DOUBLE_LACKS"] = ",".join(OLDER_RUNTIME_LACKS)
        self.addCleanup(self.x.env.pop, "QUORIN_RUNTIME_DOUBLE_LACKS", None)
        super().setUp()

    def test_the_host_degrades_and_says_so_once(self):
        self.assertEqual(self.call("plugin:app|version"), ("top", {"id": 1, "value": VERSION}))
        start = len(self.events())
        self.order({"do": "frame-created", "frame": "app"})
        self.assertIn({"event": "frame-listens", "frame": "app"}, self.events_since(start))
        self.assertEqual(self.call("plugin:app|version", source=ORIGIN + "/embedded", frame="app"),
                         ("frame:app", {"id": 1, "value": VERSION}))
        # A decision the runtime would keep for good is left to its own prompt.
        for _ in range(2):
            start = len(self.events())
            self.order({"do": "permission", "uri": APP_PAGE, "kind": PERMISSION_NOTIFICATIONS})
            self.assertIn({"event": "permission", "state": STATE_DEFAULT, "saved-in-profile": False},
                          self.events_since(start))
        for _ in range(2):
            self.order({"do": "page-navigates", "uri": ORIGIN + "/next", "user": False})
            self.wait_event(lambda e: e["event"] == "completed", "the navigation")
        self.order({"do": "message", "source": APP_PAGE, "text": web_message("desktop_window_close")})
        _, err = self.app.communicate(timeout=30)
        self.assertEqual(self.app.returncode, 0)
        for name in OLDER_RUNTIME_LACKS:
            with self.subTest(name):
                self.assertEqual(sum(name in line for line in err.splitlines()), 1, err)


class RuntimeWithoutFrameMessages(HostedPage):
    """Frames the host cannot hear get no bridge, and the log says so once."""

    def setUp(self):
        self.x.env["QUORIN_RUNTIME_DOUBLE_LACKS"] = "ICoreWebView2Frame2"
        self.addCleanup(self.x.env.pop, "QUORIN_RUNTIME_DOUBLE_LACKS", None)
        super().setUp()

    def test_frames_go_unheard_and_the_log_says_so_once(self):
        for name in ("one", "two"):
            self.order({"do": "frame-created", "frame": name})
            self.assertIsNone(self.call("plugin:app|version", source=ORIGIN + "/embedded", frame=name))
        self.assertEqual(self.call("plugin:app|version"), ("top", {"id": 1, "value": VERSION}))
        self.order({"do": "message", "source": APP_PAGE, "text": web_message("desktop_window_close")})
        _, err = self.app.communicate(timeout=30)
        self.assertEqual([line for line in err.splitlines() if "ICoreWebView2Frame2" in line],
                         ["quorin: the WebView2 runtime has no ICoreWebView2Frame2: frames get no bridge: their "
                          "calls and the print guard's reports go unheard"])


class TooOldRuntime(HostedPage):
    def setUp(self):
        self.x.env["QUORIN_RUNTIME_DOUBLE_LACKS"] = "ICoreWebView2_4"
        self.addCleanup(self.x.env.pop, "QUORIN_RUNTIME_DOUBLE_LACKS", None)
        self.log_path = os.path.join(self.scratch_dir(), "runtime.log")
        self.x.env["QUORIN_RUNTIME_DOUBLE_LOG"] = winedesktop.windows_path(self.log_path)
        self.seen = 0
        self.app = self.x.start(winedesktop.env_path("QUORIN_DESKTOP_EXE"))
        self.addCleanup(self.close_app)

    def test_a_runtime_the_bridge_cannot_be_safe_on_is_refused_with_the_download_link(self):
        dialog = wait_until(lambda: (self.x.visible_windows("Error") or [None])[0], timeout=60,
                            what="the Error dialog")
        self.screenshot("webview2-runtime-too-old.png")
        self.assertNotIn("navigate", [e["event"] for e in self.events()], "no page opened")
        self.x.run(["xdotool", "windowactivate", "--sync", str(dialog)], check=True)
        self.x.run(["xdotool", "key", "Return"], check=True)
        _, err = self.app.communicate(timeout=30)
        self.assertEqual(self.app.returncode, 101)
        self.assertIn("needs a newer WebView2 runtime", err)


if __name__ == "__main__":
    winedesktop.main()
