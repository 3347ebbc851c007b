"""Runs the comparison once on X11 and once on Wayland, with small pictures, and checks that both tables have
the same rows, every one with a figure for both programs, and that the Wayland one says where it ran."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
COMPARE = os.path.join(os.path.dirname(HERE), "compare.py")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tests", "support"))
from vistrel_wayland import sway_available  # noqa: E402


def table(out, *extra):
    done = subprocess.run([sys.executable, COMPARE, "--out", out, "--runs", "1", "--megapixels", "0.5",
                           "--cpu-seconds", "1", "--timeout", "15", *extra], capture_output=True, timeout=150)
    if done.returncode != 0:
        raise AssertionError(done.stderr.decode())
    with open(os.path.join(out, "results.md")) as f:
        text = f.read()
    rows = [line.strip("|").split("|") for line in text.splitlines() if line.startswith("| ")]
    cells = [[c.strip() for c in r] for r in rows if len(r) == 3]
    return text, cells


@unittest.skipUnless(sway_available(), "sway, swaymsg and grim are not installed")
class WaylandComparison(unittest.TestCase):
    def test_the_same_rows_on_both_window_systems(self):
        for name in ("GALVON", "ORLISK"):
            self.assertTrue(os.access(os.environ.get(name, ""), os.X_OK), name + " must name the built program")
        with tempfile.TemporaryDirectory() as out:
            # The busy session drives the X server itself (XTEST, RECORD, Xlib resizes): left out on both sides.
            x_text, x_rows = table(os.path.join(out, "x"), "--viewers", "galvon,orlisk", "--no-busy")
            # No --viewers: the peers are left out on Wayland whether or not they are installed.
            w_text, w_rows = table(os.path.join(out, "wayland"), "--wayland")
        for text in (x_text, w_text):
            self.assertIn("Faults: none.", text, text)
        self.assertEqual(w_rows[0], ["measure", "galvon", "orlisk"])
        self.assertEqual([r[0] for r in w_rows], [r[0] for r in x_rows])
        for row in w_rows[1:]:
            self.assertTrue(all(c and c != "—" for c in row[1:]), row)
        self.assertIn("headless sway", w_text)
        self.assertNotIn("Peers:", w_text)


if __name__ == "__main__":
    unittest.main()
