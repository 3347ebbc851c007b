"""Checks the Wayland-session harness itself against the real compositor, so that a broken harness fails here
rather than inside every program's test."""

import os
import select
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vistrel_wayland import WaylandSession, sway_available  # noqa: E402
from wayland_wire import Connection, WaylandError  # noqa: E402


def owner(pid):
    with open("/proc/%d/status" % pid) as f:
        return next(int(line.split()[1]) for line in f if line.startswith("Uid:"))


@unittest.skipUnless(sway_available(), "sway, swaymsg and grim are not installed")
class WaylandHarnessTest(unittest.TestCase):
    def test_session_starts_and_stops_everything(self):
        with WaylandSession(x_display=True) as w:
            sway = w._sway.pid
            expected_user = 65534 if os.geteuid() == 0 else os.geteuid()
            self.assertEqual(owner(sway), expected_user)
            info = os.stat(w.runtime)
            self.assertEqual((info.st_uid, info.st_mode & 0o777), (expected_user, 0o700))
            outputs = w.swaymsg("-t", "get_outputs")
            self.assertEqual([(o["name"], o["rect"]["width"], o["rect"]["height"]) for o in outputs],
                             [("HEADLESS-1", 1600, 1000)])
            kinds = sorted(i["type"] for i in w.swaymsg("-t", "get_inputs"))
            self.assertEqual(kinds, ["keyboard", "pointer"])  # the session's own two devices, no others
            self.assertTrue(w.env["DISPLAY"].startswith(":"))
            self.assertEqual(w.windows(), [])
            full = w.screenshot({"rect": {"x": 0, "y": 0, "width": 1600, "height": 1000}, "id": -1})
            self.assertEqual((full.width, full.height), (1600, 1000))
            # The quick reader and grim see the same pixels.
            rows = w.screen.read(700, 400, 3, 2)
            self.assertEqual(rows, [[full.pixel(700 + i, 400 + j) for i in range(3)] for j in range(2)])
            root = w.root
        self.assertFalse(os.path.exists("/proc/%d" % sway))
        self.assertFalse(os.path.exists(root))

    def test_a_protocol_error_from_the_compositor_is_raised(self):
        # The next request either still reaches the compositor or finds the connection it closed after
        # sending the error; the second is made certain by waiting for the hang-up first.
        with WaylandSession() as w:
            for hung_up_first in (False, True):
                with self.subTest(hung_up_first=hung_up_first):
                    wire = Connection(os.path.join(w.runtime, w.env["WAYLAND_DISPLAY"]))
                    self.addCleanup(wire.close)
                    seat = wire.bind("wl_seat", 1)
                    manager = wire.bind("zwp_virtual_keyboard_manager_v1", 1)
                    keyboard = wire.new_id()
                    wire.send(manager, 0, struct.pack("<II", seat, keyboard))  # create_virtual_keyboard
                    wire.send(keyboard, 1, bytes(12))  # a key before any keymap
                    if hung_up_first:
                        poller = select.poll()
                        poller.register(wire.sock, select.POLLRDHUP)
                        self.assertTrue(poller.poll(10000), "the compositor kept the connection open")
                    with self.assertRaisesRegex(WaylandError, "protocol error"):
                        wire.roundtrip()


if __name__ == "__main__":
    unittest.main()
