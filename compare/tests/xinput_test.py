"""The busy measures' X requests against a real Xvfb: a held key's presses as a client receives them are
what the counter counts, a resize reaches the window, and snapshots and rows read what is on screen."""

import os
import re
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tests", "support"))
import xinput  # noqa: E402
from vistrel_x import XSession, wait_until  # noqa: E402
from wayland import presses_for  # noqa: E402


class XInputTest(unittest.TestCase):
    def test_held_key_presses_are_counted_as_a_client_receives_them(self):
        with XSession() as x:
            # xev prints every event it receives; without detectable auto-repeat each repeat reaches it as
            # a release and a press, so its presses are the server's.
            proc = x.start(["stdbuf", "-oL", "xev", "-event", "keyboard", "-geometry", "300x200"])
            wid = wait_until(lambda: x.run(["xdotool", "search", "--onlyvisible", "--name", "^Event Tester$"],
                                           check=False).split(), 10)
            self.assertTrue(wid, "no xev window")
            x.focus(int(wid[-1]))
            with xinput.Input(x.display) as keys:
                delay, interval = keys.repeat_rate()
                seconds = delay + 12.5 * interval  # about 14 presses
                with xinput.KeyCounter(x.display, "l") as counter:
                    sent = time.monotonic()
                    pressed = keys.key_down("l")
                    time.sleep(max(0.0, pressed + seconds - time.monotonic()))
                    # Taken by the server when this returns: the counter's closing collects every press
                    # recorded before it.
                    released = keys.key_up("l")
                # One more key, not counted: the counter counts its own key only, and only while it runs.
                keys.tap("m")
                keys.tap("l")

            def received_l():
                out = x.output(proc).decode()
                return len(re.findall(r"KeyPress event.*\n.*\n.*keycode \d+ \(keysym 0x6c, l\)", out))

            # What xev printed, once it has printed them all: the counted presses and the one after.
            wait_until(lambda: received_l() >= counter.presses + 1, 10)
            self.assertEqual(received_l(), counter.presses + 1)
            # The press and its repeats: a loaded server sends its repeats late and so fewer, never more
            # than the hold, from the moment the press was sent, allows.
            self.assertGreaterEqual(counter.presses, 2)
            self.assertLessEqual(counter.presses, presses_for(released - sent, delay, interval))

    def test_resize_row_and_snapshot_read_the_window(self):
        with XSession() as x:
            x.start(["xmessage", "-title", "probe", "-bg", "#c82828", "-geometry", "400x300+0+0", "probe"])
            wid = wait_until(lambda: x.run(["xdotool", "search", "--onlyvisible", "--name", "^probe$"],
                                           check=False).split(), 10)
            self.assertTrue(wid, "no xmessage window")
            wid = int(wid[-1])
            with xinput.Input(x.display) as screen:
                self.assertTrue(wait_until(lambda: (200, 40, 40) in (screen.row(wid, 150, 400) or []), 5))
                before = screen.snapshot(wid, 400, 300)
                self.assertEqual(len(before), 400 * 300 * 4)
                screen.resize(wid, 600, 350)
                self.assertTrue(wait_until(lambda: x.geometry(wid)[2:] == (600, 350), 5))
                self.assertEqual(len(screen.row(wid, 10, 600)), 600)
                self.assertTrue(wait_until(lambda: screen.snapshot(wid, 400, 300) != before, 5),
                                "the resized window still shows what it showed before")


if __name__ == "__main__":
    unittest.main()
