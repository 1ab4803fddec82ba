"""Desktop notifications in the real shell: what reaches a stand-in
notification service on a private session bus, which documents may notify,
and what a click on a notification does to the window."""
import json
import subprocess

import desktop
from session_bus import PrivateSessionBus

BINARY = desktop.binary_from_argv()

ADMITTED = "http://localhost:3000"
REFUSED = "http://127.0.0.1:3000"  # the same server under a host the access table does not list

# A document that tries every way into the Notification API as soon as it
# loads, and again when the user clicks anywhere in it; it reports what it saw.
TRIER = """<!doctype html><meta charset="utf-8">
<body style="margin:0;background:#fed"><div id="area" style="width:100vw;height:100vh">notify</div>
<script>
async function attempt(how) {
  const out = { event: "trier", how, href: location.href, before: Notification.permission };
  try { out.asked = await Notification.requestPermission(); } catch (e) { out.asked = "error: " + e; }
  out.after = Notification.permission;
  out.shown = await new Promise(resolve => {
    try {
      const n = new Notification("Notification from " + location.host + " " + how, { body: "body " + how });
      n.onshow = () => resolve("show");
      n.onerror = () => resolve("error");
      setTimeout(() => resolve("nothing"), 3000);
    } catch (e) { resolve("threw: " + e); }
  });
  fetch("/report", { method: "POST", body: JSON.stringify(out) });
}
attempt("on load");
document.getElementById("area").addEventListener("click", () => attempt("on click"));
</script>"""


class Notifications(desktop.DesktopCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.bus = PrivateSessionBus()
        cls.server.extra_pages["/trier.html"] = TRIER

    @classmethod
    def tearDownClass(cls):
        cls.bus.close()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.shell = desktop.Shell(self.x, BINARY, extra_env={"DBUS_SESSION_BUS_ADDRESS": self.bus.address})
        self.window = self.shell.wait_window()
        self.server.wait_report(lambda r: r.get("event") == "ready")

    def tearDown(self):
        self.shell.close()

    def received(self, text):
        return [n for n in self.bus.notifications() if text in n["summary"]]

    def click_at(self, left, top):
        x0, y0, _, _ = self.x.page_rect(self.window)
        self.x.run(["xdotool", "mousemove", str(x0 + int(left)), str(y0 + int(top)), "click", "1"], check=True)

    def notify_from_app(self, title, body):
        """The admitted page shows a notification; returns the page's view of it."""
        return self.server.run_js(f"""
            const n = new Notification({json.dumps(title)}, {{ body: {json.dumps(body)} }});
            n.onclick = () => report({{ event: "clicked", title: n.title }});
            return await new Promise(resolve => {{
              n.onshow = () => resolve("show");
              n.onerror = () => resolve("error");
            }});""")["value"]

    def add_frame(self, src):
        """Puts a frame over the middle of the page; returns where to click in it."""
        self.server.run_js(f"""
            const f = document.createElement('iframe');
            f.style = 'position:fixed;left:100px;top:100px;width:400px;height:300px;border:0';
            f.src = {json.dumps(src)};
            document.body.appendChild(f);
            return null;""")
        return (300, 250)

    def trier_report(self, origin, how):
        return self.server.wait_report(
            lambda r: r.get("event") == "trier" and r.get("how") == how and r["_origin"] == origin, timeout=40)

    def test_the_app_notifies_with_its_title_and_body(self):
        state = self.server.run_js("""
            return { permission: Notification.permission, asked: await Notification.requestPermission() };""")["value"]
        self.assertEqual(state, {"permission": "granted", "asked": "granted"})
        # Asked on a user's click too, the app keeps its grant.
        self.server.run_js("""
            const b = document.createElement('button');
            b.style = 'position:fixed;left:0;top:0;width:100vw;height:100vh';
            b.onclick = async () => {
              const asked = await Notification.requestPermission();
              b.remove();
              report({ event: "asked", asked, after: Notification.permission });
            };
            document.body.appendChild(b);
            return null;""")
        self.click_at(300, 300)
        asked = self.server.wait_report(lambda r: r.get("event") == "asked")
        self.assertEqual((asked["asked"], asked["after"]), ("granted", "granted"))
        self.assertEqual(self.notify_from_app("Build finished", "All 12 tests passed \u2713"), "show")
        received = desktop.wait_until(lambda: self.received("Build finished"), what="the notification")
        self.assertEqual([(n["summary"], n["body"]) for n in received], [("Build finished", "All 12 tests passed \u2713")])
        # Sent by the shell's own process, with a default action to click.
        self.assertEqual(received[0]["sender_pid"], self.shell.process.pid)
        self.assertIn("default", received[0]["actions"][0::2])

    def test_documents_outside_the_app_cannot_notify(self):
        def frame_in_app():
            return self.add_frame(f"{REFUSED}/trier.html")

        def page_outside_app():
            self.server.run_js(f"location.href = '{REFUSED}/trier.html'; return null;")
            return (300, 300)
        cases = [("a frame of another origin inside the app's page", frame_in_app, False),
                 ("a top-level page of another origin", page_outside_app, True)]
        for what, load, shell_answers in cases:
            with self.subTest(what):
                where = load()
                on_load = self.trier_report(REFUSED, "on load")
                # A user's click lets a request through where the engine wants a gesture.
                self.click_at(*where)
                on_click = self.trier_report(REFUSED, "on click")
                self.assertEqual(on_load["before"], "default", on_load)
                for report in (on_load, on_click):
                    self.assertEqual(report["asked"], "denied", report)
                    self.assertNotEqual(report["shown"], "show", report)
                # (The engine answers a frame of another origin itself, without asking.)
                self.assertNotEqual(on_click["after"], "granted", on_click)
                if shell_answers:
                    self.assertEqual(on_click["after"], "denied", on_click)
                    self.assertIn("denied notifications to a document outside the app's origins", self.shell.stderr())
                self.assertEqual(self.received("127.0.0.1"), [], "nothing reached the notification service")
                self.shell.close()
                self.setUp()

    def test_the_apps_origin_framed_by_a_foreign_page_cannot_notify(self):
        # The app's grant is its origin's; under a foreign top-level page it does not count.
        self.server.run_js(f"location.href = '{REFUSED}/agent.html'; return null;")
        self.server.wait_report(lambda r: r.get("event") == "ready" and r.get("href", "").startswith(REFUSED))
        self.server.run_js(f"""
            const f = document.createElement('iframe');
            f.src = '{ADMITTED}/trier.html';
            document.body.appendChild(f);
            return null;""")
        self.trier_report(ADMITTED, "on load")
        self.assertEqual(self.received("localhost"), [])
        self.assertIn("did not show a notification under a top-level page outside the app", self.shell.stderr())

    def test_clicking_a_notification_brings_the_window_to_the_front(self):
        for what in ("minimised", "behind another window"):
            with self.subTest(what):
                other = None
                if what == "minimised":
                    self.x.run(["xdotool", "windowminimize", str(self.window)], check=True)
                    desktop.wait_until(lambda: self.x.is_minimized(self.window), what="minimised")
                else:
                    other = subprocess.Popen(["xmessage", "-geometry", "1600x1000+0+0", "in front"], env=self.x.env)
                    desktop.wait_until(lambda: self.x.active_window() not in (None, self.window),
                                       what="another window in front")
                try:
                    title = f"Reply waiting ({what})"
                    self.assertEqual(self.notify_from_app(title, "Open the conversation"), "show")
                    notification = desktop.wait_until(lambda: self.received(title), what="the notification")[0]
                    self.bus.invoke(notification["id"], "default")
                    desktop.wait_until(lambda: self.x.active_window() == self.window, what="the window in front")
                    self.assertFalse(self.x.is_minimized(self.window))
                    # The page hears the click as the web platform defines.
                    self.server.wait_report(lambda r: r.get("event") == "clicked" and r["title"] == title)
                finally:
                    if other:
                        other.kill()


if __name__ == "__main__":
    desktop.main()
