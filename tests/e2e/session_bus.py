"""A private D-Bus session bus for one test class, with the stand-in
notification service on it. The bus has no service directory, so nothing is
started on demand: the stand-in is the only notification service there is."""
import json
import os
import shutil
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
# Debian's python3-dbus and python3-gi are modules of Debian's own interpreter,
# which need not be the one running the tests.
SYSTEM_PYTHON = "/usr/bin/python3"

CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class PrivateSessionBus:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="quorin-bus-")
        config = os.path.join(self.dir, "session.conf")
        with open(config, "w") as f:
            f.write(CONFIG.format(socket=os.path.join(self.dir, "bus")))
        read_fd, write_fd = os.pipe()
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--nofork", f"--config-file={config}", f"--print-address={write_fd}"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd, "rb") as pipe:
            self.address = pipe.readline().decode().strip()
        if not self.address:
            raise RuntimeError("dbus-daemon did not start")
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        self.record_path = os.path.join(self.dir, "notifications.jsonl")
        self.service = subprocess.Popen(
            [SYSTEM_PYTHON, os.path.join(HERE, "notification_service.py"), self.record_path],
            env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        if self.service.stdout.readline().strip() != "ready":
            raise RuntimeError("the stand-in notification service did not start")

    def notifications(self):
        """Every Notify call the stand-in has received, oldest first."""
        if not os.path.exists(self.record_path):
            return []
        with open(self.record_path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def invoke(self, notification_id, action="default"):
        """The user clicks the notification: the server emits ActionInvoked."""
        subprocess.run(["gdbus", "call", "--address", self.address, "--dest", "org.freedesktop.Notifications",
                        "--object-path", "/org/freedesktop/Notifications",
                        "--method", "local.quorin.test.NotificationControl.Invoke",
                        str(notification_id), action],
                       env=self.env, check=True, capture_output=True)

    def close(self):
        for process in (self.service, self.daemon):
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.service.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)
