"""The busy session's two keys, measured on a stand-in viewer that answers a key within a millisecond with
its status strip and shows the picture later: the first change is read from the first key on, so that it
is timed below the 20 ms at which the second key goes out, and that key goes out on time while the window
is being read."""

import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import drive  # noqa: E402
import pictures as pics  # noqa: E402
import xinput  # noqa: E402
from vistrel_x import XSession  # noqa: E402

STANDIN = os.path.join(HERE, "standin_viewer.py")
TITLE = "stand-in viewer"
DELAY_MS = 300
PHOTOS = [p for p in pics.plan(1) if p.kind == "jpeg"]


class TwoKeysTest(unittest.TestCase):
    def measure(self, mode):
        viewer = drive.Viewer(name="stand-in", binary=STANDIN, title=TITLE, next_key="l", quit_key="q",
                              picture_probe=(200, 130))
        result = drive.RunResult()
        with XSession() as x:
            env = {"PYTHONPATH": os.path.join(ROOT, "tests", "support")}
            proc = x.start([sys.executable, STANDIN, TITLE, mode, str(DELAY_MS)] +
                           ["%d,%d,%d" % p.colour for p in PHOTOS], env=env)
            running = drive._Running(x, viewer, proc, PHOTOS)
            running.wid = x.find_window(TITLE)
            running.probe = viewer.picture_probe
            x.focus(running.wid)
            running.wait(lambda p: p is PHOTOS[0], "the first picture")
            with xinput.Input(x.display) as keys:
                time.sleep(0.1)
                drive._two_keys(running, keys, PHOTOS + PHOTOS, 400, 300, result)
        return result

    def test_a_status_that_answers_at_once_is_timed_below_the_second_key(self):
        result = self.measure("status")
        self.assertEqual(result.busy_first_change, "status")
        self.assertLess(result.busy_first_ms, 1000 * drive.SECOND_KEY_DELAY)
        # The second key went out at 20 ms by the clock, and its picture came DELAY_MS after it.
        self.assertLess(result.busy_second_late_ms, 5.0)
        self.assertGreaterEqual(result.busy_second_ms, DELAY_MS)

    def test_a_viewer_that_shows_nothing_before_its_picture_is_timed_to_the_picture(self):
        result = self.measure("none")
        self.assertEqual(result.busy_first_change, "picture")
        self.assertGreaterEqual(result.busy_first_ms, DELAY_MS)
        self.assertLess(result.busy_second_late_ms, 5.0)


if __name__ == "__main__":
    unittest.main()
