"""A file manager's drag source for the desktop tests: a window at the screen's
top left whose whole area drags the files named on the command line (as
text/uri-list, the way file managers offer files). Prints "ready" once shown.

Usage: drag_source.py FILE...  (DISPLAY set; Debian's python3-gi with GTK 3)
"""
import pathlib
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

URIS = [pathlib.Path(p).absolute().as_uri() for p in sys.argv[1:]]


def on_drag_data_get(_widget, _context, data, _info, _time):
    data.set_uris(URIS)


def main():
    window = Gtk.Window(title="drag source")
    window.set_default_size(240, 240)
    window.move(0, 0)
    area = Gtk.EventBox()
    area.add(Gtk.Label(label="files"))
    area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    area.drag_source_add_uri_targets()
    area.connect("drag-data-get", on_drag_data_get)
    window.add(area)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    GLib.idle_add(lambda: print("ready", flush=True) and False)
    Gtk.main()


if __name__ == "__main__":
    main()
