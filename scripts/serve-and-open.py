"""Serves a folder on http://localhost:3000/ and opens the shell on it.

With a display, the shell runs until its window is closed. Without one, it runs
under a private Xvfb with openbox, a screenshot is saved once the page has
loaded, and the shell is closed again."""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import desktop  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("folder")
    parser.add_argument("--screenshot", default="build/dev/screenshot.png")
    parser.add_argument("--seconds", type=float, default=6.0, help="headless: time to let the page render")
    args = parser.parse_args()
    args.binary = os.path.abspath(args.binary)

    server = desktop.TestServer(3000, static_dir=os.path.abspath(args.folder))
    server.extra_pages["/"] = open(os.path.join(args.folder, "index.html"), encoding="utf-8").read()
    try:
        if os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"):
            print("serving", args.folder, "on http://localhost:3000/; close the window to stop")
            return os.spawnv(os.P_WAIT, args.binary, [args.binary])
        session = desktop.XSession(1600, 1000)
        shell = desktop.Shell(session, args.binary)
        try:
            shell.wait_window()
            time.sleep(args.seconds)
            os.makedirs(os.path.dirname(os.path.abspath(args.screenshot)), exist_ok=True)
            session.screenshot(args.screenshot)
            print("no display: ran under Xvfb; screenshot saved to", os.path.abspath(args.screenshot))
        finally:
            shell.close()
            session.close()
        return 0
    finally:
        server.close()


if __name__ == "__main__":
    sys.exit(main())
