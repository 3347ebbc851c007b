"""A scripted desktop portal for the folder picker's tests: owns org.freedesktop.portal.Desktop on the bus
of DBUS_SESSION_BUS_ADDRESS, records what each OpenFile call carried, and answers as the script says.

    picker_portal_peer.py RECORD_FILE SCRIPT_JSON

The script is an object with "mode", and optionally "reply_delay_ms" to hold back the OpenFile reply:
  respond            reply with the request path, then send Response(code, {"uris": uris}) as a broadcast
                     on that path (so only a client that subscribed to the path receives it); with
                     "unicast": true it goes to the caller alone, as the real portal sends it; with
                     "decoys": true a unicast Response on another path and one from another connection on
                     the right path come first, both naming "file:///decoy"
  uris_not_strings   as respond, but "uris" holds a string instead of a list of strings
  bad_signature      as respond, but the Response carries only a string
  error              OpenFile fails with org.freedesktop.portal.Error.Failed
  no_file_chooser    the version read fails naming the interface, OpenFile fails with UnknownMethod
  leave              reply with the request path, then leave the bus without answering
  hold               reply with the request path and never answer; RECORD_FILE.replied appears once the
                     caller has read the reply
The record file holds one JSON object per OpenFile call, one a line.
"""

import json
import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

PORTAL_NAME = "org.freedesktop.portal.Desktop"
FILE_CHOOSER = "org.freedesktop.portal.FileChooser"
REQUEST = "org.freedesktop.portal.Request"


def signature_of(value):
    """The D-Bus type that dbus-python decoded `value` from."""
    simple = {dbus.String: "s", dbus.Boolean: "b", dbus.UInt32: "u", dbus.Int32: "i", dbus.ObjectPath: "o",
              dbus.Byte: "y", dbus.Int64: "x", dbus.UInt64: "t", dbus.Double: "d"}
    for kind, sig in simple.items():
        if isinstance(value, kind):
            return sig
    if isinstance(value, dbus.Array):
        return "a" + (value.signature or "?")
    if isinstance(value, dbus.Dictionary):
        return "a{" + (value.signature or "??") + "}"
    if isinstance(value, dbus.Struct):
        return "(" + (value.signature or "") + ")"
    return "?"


def plain(value):
    """A JSON form of a boolean or string option; None for other types."""
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, dbus.String):
        return str(value)
    return None


def request_path(sender, token):
    return "/org/freedesktop/portal/desktop/request/%s/%s" % (sender[1:].replace(".", "_"), token)


def response_message(path, code, results, signature="ua{sv}", destination=None):
    msg = dbus.lowlevel.SignalMessage(path, REQUEST, "Response")
    if destination:
        msg.set_destination(destination)
    if signature == "ua{sv}":
        msg.append(dbus.UInt32(code), dbus.Dictionary(results, signature="sv"), signature=signature)
    else:
        msg.append(*results, signature=signature)
    return msg


class Portal(dbus.service.Object):
    def __init__(self, bus, record, script, loop):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.bus, self.record, self.script, self.loop = bus, record, script, loop

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):  # noqa: N802 (D-Bus names)
        if interface == FILE_CHOOSER and self.script["mode"] == "no_file_chooser":
            raise dbus.exceptions.DBusException(
                "No such interface \u201corg.freedesktop.portal.FileChooser\u201d",
                name="org.freedesktop.DBus.Error.InvalidArgs")
        if interface == FILE_CHOOSER and name == "version":
            return dbus.UInt32(3, variant_level=1)
        raise dbus.exceptions.DBusException("No such property", name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method(FILE_CHOOSER, in_signature="ssa{sv}", out_signature="o", sender_keyword="sender",
                         async_callbacks=("reply", "fail"))
    def OpenFile(self, parent_window, title, options, sender=None, reply=None, fail=None):  # noqa: N802
        try:
            handle = self.open_file(parent_window, title, options, sender)
        except dbus.exceptions.DBusException as e:
            fail(e)
            return
        def send_reply():
            reply(handle)
            if self.script["mode"] == "hold":
                # The caller answers Peer.Ping only after it has read everything sent to it before, the
                # reply included: then the record says so.
                self.bus.call_async(str(sender), "/", "org.freedesktop.DBus.Peer", "Ping", "", (),
                                    reply_handler=self.note_reply_read, error_handler=lambda e: None)
            return False

        # With "reply_delay_ms" the reply comes late, as from a busy portal.
        GLib.timeout_add(self.script.get("reply_delay_ms", 0), send_reply)

    def note_reply_read(self):
        with open(self.record.name + ".replied", "w"):
            pass

    def open_file(self, parent_window, title, options, sender):
        entry = {
            "sender": str(sender),
            "parent_window": str(parent_window),
            "title": str(title),
            "options": {str(k): [signature_of(v), plain(v)]
                        for k, v in options.items()},
            "filters_length": len(options["filters"]) if "filters" in options else None,
        }
        self.record.write(json.dumps(entry) + "\n")
        self.record.flush()
        mode = self.script["mode"]
        if mode == "no_file_chooser":
            raise dbus.exceptions.DBusException("No such method", name="org.freedesktop.DBus.Error.UnknownMethod")
        if mode == "error":
            raise dbus.exceptions.DBusException("Refused", name="org.freedesktop.portal.Error.Failed")
        path = request_path(str(sender), str(options.get("handle_token", "")))
        if mode == "leave":
            GLib.timeout_add(100, self.loop.quit)
        elif mode != "hold":
            GLib.timeout_add(self.script.get("reply_delay_ms", 0) + 50, self.answer, str(sender), path)
        return dbus.ObjectPath(path)

    def answer(self, sender, path):
        script = self.script
        if script.get("decoys"):
            decoy = {"uris": dbus.Array(["file:///decoy"], signature="s")}
            self.bus.send_message(response_message(path + "x", 0, decoy, destination=sender))
            other = dbus.bus.BusConnection(self.bus_address)
            other.send_message(response_message(path, 0, decoy, destination=sender))
            other.flush()
            self.other = other
            # The real answer comes well after both decoys.
            GLib.timeout_add(150, self.send_answer, sender, path)
            return False
        return self.send_answer(sender, path)

    def send_answer(self, sender, path):
        mode, script = self.script["mode"], self.script
        if mode == "uris_not_strings":
            results = {"uris": dbus.String("file:///tmp")}
        elif mode == "bad_signature":
            msg = response_message(path, 0, ["file:///tmp"], signature="s")
            self.bus.send_message(msg)
            return False
        else:
            results = {"uris": dbus.Array(script.get("uris", []), signature="s"),
                       "choices": dbus.Array([], signature="(ss)")}
        dest = sender if script.get("unicast") else None
        self.bus.send_message(response_message(path, script.get("code", 0), results, destination=dest))
        return False


def main():
    record_path, script = sys.argv[1], json.loads(sys.argv[2])
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    address = __import__("os").environ["DBUS_SESSION_BUS_ADDRESS"]
    bus = dbus.bus.BusConnection(address)
    loop = GLib.MainLoop()
    with open(record_path, "a") as record:
        portal = Portal(bus, record, script, loop)
        portal.bus_address = address
        bus.request_name(PORTAL_NAME)
        loop.run()


if __name__ == "__main__":
    main()
