"""An assistive-technology client, as a screen reader is one: it reads the accessibility tree of every
application on the session's AT-SPI bus and listens for the names that change. accessibility.py runs it
under Debian's own Python, which has the GObject bindings of libatspi (gir1.2-atspi-2.0).

It prints "ready" once it listens, then answers one command per line on its standard input with one line
of JSON on its standard output:

    tree     [[depth, role, name], ...] of the desktop, depth first
    events   [[role, name], ...] of every name change heard so far
    quit     ends it
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

LIMIT = 200  # nodes per tree: a viewer's window has a handful


def tree():
    out = []

    def walk(node, depth):
        if node is None or len(out) >= LIMIT:
            return
        try:
            out.append([depth, node.get_role_name(), node.get_name()])
            count = node.get_child_count()
        except GLib.Error:
            return
        for i in range(count):
            walk(node.get_child_at_index(i), depth + 1)

    walk(Atspi.get_desktop(0), 0)
    return out


def main():
    heard = []

    def on_event(event):
        try:
            heard.append([event.source.get_role_name(), event.source.get_name()])
        except GLib.Error:
            pass

    listener = Atspi.EventListener.new(on_event)
    listener.register("object:property-change:accessible-name")
    loop = GLib.MainLoop()

    def on_line(channel, _condition):
        line = channel.readline().strip()
        if line == "tree":
            print(json.dumps(tree()), flush=True)
        elif line == "events":
            print(json.dumps(heard), flush=True)
        else:
            loop.quit()
            return False
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, on_line)
    print("ready", flush=True)
    loop.run()


if __name__ == "__main__":
    main()
