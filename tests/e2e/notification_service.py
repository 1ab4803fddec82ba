"""A stand-in for the desktop's notification service on a private session bus.

Owns org.freedesktop.Notifications, answers as a notification server with
actions would, and appends every Notify call as one JSON line to RECORD_FILE
(with the caller's process id). The test drives it through a second
interface: Invoke(id, action) emits ActionInvoked for a notification, as a
server does when the user clicks it.

Usage: notification_service.py RECORD_FILE  (DBUS_SESSION_BUS_ADDRESS set)
"""
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
INTERFACE = "org.freedesktop.Notifications"
CONTROL_INTERFACE = "local.quorin.test.NotificationControl"


def plain(value):
    """A D-Bus value as JSON can hold it (hints may carry image bytes)."""
    if isinstance(value, (dbus.Array, list)) and value and isinstance(value[0], dbus.Byte):
        return f"<{len(value)} bytes>"
    if isinstance(value, (dbus.Array, list, dbus.Struct, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Boolean, bool)):
        return bool(value)
    if isinstance(value, (int, dbus.Byte)):
        return int(value)
    if isinstance(value, float):
        return float(value)
    return str(value)


class Service(dbus.service.Object):
    def __init__(self, bus, record_path):
        super().__init__(bus, PATH)
        self.bus = bus
        self.record_path = record_path
        self.next_id = 0

    @dbus.service.method(INTERFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body", "body-markup", "persistence"]

    @dbus.service.method(INTERFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ["quorin-test-notifications", "quorin", "1.0", "1.2"]

    @dbus.service.method(INTERFACE, in_signature="susssasa{sv}i", out_signature="u", sender_keyword="sender")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout, sender=None):
        self.next_id += 1
        daemon = self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        pid = int(daemon.GetConnectionUnixProcessID(sender, dbus_interface="org.freedesktop.DBus"))
        record = {"id": self.next_id, "app_name": str(app_name), "replaces_id": int(replaces_id),
                  "summary": str(summary), "body": str(body), "actions": plain(actions),
                  "hints": plain(hints), "sender_pid": pid}
        with open(self.record_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(record) + "\n")
        return self.next_id

    @dbus.service.method(INTERFACE, in_signature="u", out_signature="")
    def CloseNotification(self, notification_id):
        self.NotificationClosed(notification_id, 3)

    @dbus.service.signal(INTERFACE, signature="us")
    def ActionInvoked(self, notification_id, action_key):
        pass

    @dbus.service.signal(INTERFACE, signature="uu")
    def NotificationClosed(self, notification_id, reason):
        pass

    @dbus.service.method(CONTROL_INTERFACE, in_signature="us", out_signature="")
    def Invoke(self, notification_id, action_key):
        self.ActionInvoked(notification_id, action_key)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    service = Service(bus, sys.argv[1])
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    # The test waits for this line: the name is ours from here on.
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, service


if __name__ == "__main__":
    main()
