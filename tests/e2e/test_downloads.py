"""Downloads in the real shell: only a user's click in an admitted document
saves anything, and a saved download never replaces a file."""
import json
import os
import tempfile

import desktop

BINARY = desktop.binary_from_argv()

ADMITTED = "http://localhost:3000"
REFUSED = "http://127.0.0.1:3000"  # the same server under a host the access table does not list
REFUSAL = "refused a download"

# A frame whose whole area is one download link; with `auto`, its own script clicks it.
FRAME = """<!doctype html><meta charset="utf-8">
<body style="margin:0"><a id="link" download="{name}" href="{href}"
 style="display:block;width:100vw;height:100vh;background:#fde">download</a>
<script>if (location.hash === "#auto") document.getElementById("link").click();</script>"""


def attachment(name, body=b"%PDF-1.4 new"):
    return (200, {"Content-Type": "application/octet-stream",
                  "Content-Disposition": f'attachment; filename="{name}"'}, body)


class Downloads(desktop.DesktopCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server.responses["/files/report.pdf"] = attachment("report.pdf")
        cls.server.responses["/files/hostile"] = attachment("../../.profile")
        cls.server.responses["/files/invoice"] = attachment("invoice.pdf.desktop")
        # Redirects keep the document that started the navigation as the one judged.
        cls.server.responses["/go/report"] = (302, {"Location": "/files/report.pdf"}, b"")
        cls.server.responses["/go/elsewhere"] = (302, {"Location": f"{REFUSED}/files/report.pdf"}, b"")
        cls.server.extra_pages["/frame.html"] = FRAME.format(name="report.pdf", href="/files/report.pdf")
        cls.server.extra_pages["/frame-blob.html"] = FRAME.format(name="report.pdf", href="#") + \
            "<script>document.getElementById('link').href = URL.createObjectURL(new Blob(['x']));" \
            "document.getElementById('link').click();</script>"

    def setUp(self):
        super().setUp()
        # The user's home holds a file under the name the downloads suggest.
        self.home = tempfile.mkdtemp(prefix="quorin-e2e-")
        self.downloads = os.path.join(self.home, "Downloads")
        os.makedirs(self.downloads)
        with open(os.path.join(self.downloads, "report.pdf"), "wb") as f:
            f.write(b"the user's own report")
        self.shell = desktop.Shell(self.x, BINARY, home=self.home, extra_env={"HOME": self.home})
        self.window = self.shell.wait_window()
        self.server.wait_report(lambda r: r.get("event") == "ready")

    def tearDown(self):
        self.shell.close()

    def refusals(self):
        return self.shell.stderr().count(REFUSAL)

    def click_at(self, left, top):
        x0, y0, _, _ = self.x.geometry(self.window)
        self.x.run(["xdotool", "mousemove", str(x0 + int(left)), str(y0 + int(top)), "click", "1"], check=True)

    def add_frame(self, src):
        """Adds an iframe at a known place and returns the page coordinates of its middle."""
        report = self.server.run_js(f"""
            const f = document.createElement('iframe');
            f.style = 'position:fixed;left:100px;top:100px;width:300px;height:200px;border:0';
            f.src = {json.dumps(src)};
            await new Promise(r => {{ f.onload = r; document.body.appendChild(f); }});
            return [250, 200];""")
        return report["value"]

    def add_link(self, href, name=None):
        """Adds a large download link to the admitted page; returns where to click it."""
        download = "" if name is None else f"a.download = {json.dumps(name)};"
        report = self.server.run_js(f"""
            const a = document.createElement('a');
            a.href = {json.dumps(href)}; {download}
            a.textContent = 'Download';
            a.style = 'position:fixed;left:500px;top:300px;width:200px;height:60px;display:block;background:#def';
            document.body.appendChild(a);
            const r = a.getBoundingClientRect();
            return [r.left + 20, r.top + 20];""")
        return report["value"]

    def files(self):
        """The download folder as the user sees it (the staging folders are hidden)."""
        return sorted(name for name in os.listdir(self.downloads) if not name.startswith("."))

    def test_downloads_not_started_by_the_user_in_an_admitted_document_write_nothing(self):
        attempts = [
            ("a refused frame's script clicks a download link",
             lambda: self.add_frame(f"{REFUSED}/frame.html#auto")),
            ("a refused frame's script downloads a blob it made",
             lambda: self.add_frame(f"{REFUSED}/frame-blob.html")),
            ("a refused frame's script navigates it to an attachment",
             lambda: self.server.run_js(
                 f"const f = document.createElement('iframe'); f.src = '{REFUSED}/frame.html';"
                 "document.body.appendChild(f); await new Promise(r => f.onload = r);"
                 f"f.src = '{REFUSED}/files/report.pdf'; return null;")),
            ("the user clicks a download link inside a refused frame",
             lambda: self.click_at(*self.add_frame(f"{REFUSED}/frame.html"))),
            ("the admitted page's script clicks a download link without a user action",
             lambda: self.server.run_js(
                 "const a = document.createElement('a'); a.href = '/files/report.pdf'; a.download = 'x.pdf';"
                 "document.body.appendChild(a); a.click(); return null;")),
            ("the admitted page's script navigates to an attachment without a user action",
             lambda: self.server.run_js("setTimeout(() => location.href = '/files/report.pdf', 100); return null;")),
        ]
        for what, attempt in attempts:
            with self.subTest(what):
                before = self.refusals()
                attempt()
                desktop.wait_until(lambda: self.refusals() > before, what=f"the refusal of: {what}")
        # A download the user does start goes through, so the refused ones had
        # every chance to write; only it was written.
        self.click_at(*self.add_link("/files/report.pdf"))
        desktop.wait_until(lambda: "report (1).pdf" in self.files(), what="the user's download")
        # Once it is whole, nothing else is there (no partial file left either).
        desktop.wait_until(lambda: sorted(os.listdir(self.downloads)) == ["report (1).pdf", "report.pdf"],
                           what="the download folder with the user's file only")
        home_entries = set(os.listdir(self.home)) - {"Downloads", "data", "cache", "config", "runtime", "stderr.txt"}
        self.assertEqual(home_entries, set(), "nothing written beside the download folder")

    def test_a_users_download_never_replaces_a_file_and_gets_a_harmless_name(self):
        cases = [
            # (href, download attribute, expected new file)
            ("/files/report.pdf", None, "report (1).pdf"),
            ("/files/report.pdf", "report.pdf", "report (2).pdf"),
            ("/files/hostile", None, "profile"),
            ("/files/invoice", None, "invoice.pdf.desktop.download"),
            ("/go/report", None, "report (3).pdf"),
            ("/go/elsewhere", None, "report (4).pdf"),
        ]
        for href, name, expected in cases:
            with self.subTest(href=href, name=name):
                before = set(self.files())
                self.click_at(*self.add_link(href, name))
                new = desktop.wait_until(lambda: set(self.files()) - before, what="the download")
                self.assertEqual(new, {expected})
                self.server.run_js("document.querySelectorAll('a[style]').forEach(a => a.remove()); return null;")
        with open(os.path.join(self.downloads, "report.pdf"), "rb") as f:
            self.assertEqual(f.read(), b"the user's own report")
        with open(os.path.join(self.downloads, "report (1).pdf"), "rb") as f:
            self.assertEqual(f.read(), b"%PDF-1.4 new")
        self.assertEqual([name for name in os.listdir(self.downloads) if name.startswith(".")], [],
                         "no staging folder left behind")


if __name__ == "__main__":
    desktop.main()
