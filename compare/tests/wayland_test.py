"""Runs the comparison once on X11 and once on Wayland, with small pictures, and checks that both tables have
the same rows, every one with a figure for both programs, and that the Wayland one says where it ran; and
the Wayland busy session's requests against a real headless sway: the repeat info the compositor tells its
clients, the presses worked out from it, a resize through sway, and the snapshots and rows it reads."""

import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
COMPARE = os.path.join(os.path.dirname(HERE), "compare.py")
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tests", "support"))
import report  # noqa: E402
import wayland  # noqa: E402
from vistrel_wayland import WaylandSession, sway_available, wait_until  # noqa: E402

PRESSES = "holding next 2 s:"
BLANK = (32, 34, 37)  # galvon's empty window


def table(out, *extra):
    """One run of each program: the written table, its rows as lists of cells, and the runs' raw figures."""
    done = subprocess.run([sys.executable, COMPARE, "--out", out, "--runs", "1", "--megapixels", "0.5",
                           "--cpu-seconds", "1", "--timeout", "15", *extra], capture_output=True, timeout=200)
    if done.returncode != 0:
        raise AssertionError(done.stderr.decode())
    with open(os.path.join(out, "results.md")) as f:
        text = f.read()
    with open(os.path.join(out, "results.json")) as f:
        runs = json.load(f)["runs"]
    rows = [line.strip("|").split("|") for line in text.splitlines() if line.startswith("| ")]
    cells = [[c.strip() for c in r] for r in rows if len(r) == 3]
    return text, cells, runs


def programs():
    return [os.environ.get(name, "") for name in ("GALVON", "ORLISK")]


class PressesFromRepeatInfo(unittest.TestCase):
    def test_the_press_and_every_repeat_before_the_release(self):
        for held, presses in ((0.0, 1), (0.659, 1), (0.66, 2), (0.699, 2), (0.70, 3), (2.0, 35), (2.019, 35),
                              (2.02, 36)):
            self.assertEqual(wayland.presses_for(held, 0.66, 0.04), presses, held)


@unittest.skipUnless(sway_available(), "sway, swaymsg and grim are not installed")
class WaylandComparison(unittest.TestCase):
    def test_busy_requests_on_the_compositor(self):
        galvon = programs()[0]
        self.assertTrue(os.access(galvon, os.X_OK), "GALVON must name the built program")
        with WaylandSession(refresh=wayland.REFRESH) as w:
            proc = w.start([galvon])
            window = w.find_window("vistrel (Qt spike)")
            w.focus(window)
            keys = wayland.BusyInput(w)
            _, _, width, height = w.geometry(window)
            self.assertTrue(wait_until(lambda: keys.snapshot(window, width, height) is not None, 5))
            before = keys.snapshot(window, width, height)
            self.assertEqual(len(before), 4 * width * height)
            self.assertEqual(len(keys.row(window, height // 2, width)), width)
            # Held keys, another key in between: only the counter's own key, and only while it runs.
            with keys.counter("l") as counter:
                self.assertEqual((counter.delay, counter.interval), (0.66, 0.04))
                pressed = keys.key_down("l")
                time.sleep(max(0.0, pressed + 0.72 - time.monotonic()))
                keys.tap("m")
                released = keys.key_up("l")
                keys.key_down("m")
                keys.key_up("m")
            keys.key_down("l")
            keys.key_up("l")
            # However late the release came on a loaded machine: the presses of the hold as it was measured,
            # the press and at least one repeat (it was held past the delay), the other key not among them.
            self.assertGreaterEqual(released - pressed, 0.72)
            self.assertEqual(counter.presses, wayland.presses_for(released - pressed, 0.66, 0.04))
            # The resize through sway: the window takes the size and moves (sway keeps its middle), and the
            # reads follow it to its new place, where the top row shows the window's empty background.
            old = dict(window["rect"])
            keys.resize(window, 600, 350)
            self.assertEqual(w.geometry(window)[2:], (600, 350))
            self.assertEqual(window["rect"], w.window(window)["rect"])
            self.assertNotEqual((window["rect"]["x"], window["rect"]["y"]), (old["x"], old["y"]))
            self.assertTrue(wait_until(lambda: keys.row(window, 10, 600) == [BLANK] * 600, 5),
                            keys.row(window, 10, 600)[::50])
            snapshot = keys.snapshot(window, 600, 350)
            self.assertEqual(len(snapshot), 4 * 600 * 350)
            top = snapshot[4 * 600 * 10:4 * 600 * 11]  # 32-bit words, blue first, the last byte unused
            self.assertEqual(bytes(b for i, b in enumerate(top) if i % 4 != 3), bytes(BLANK[::-1]) * 600)
            w.tap("q")
            self.assertEqual(w.wait_exit(proc), 0)

    def test_the_same_rows_on_both_window_systems(self):
        for name, path in zip(("GALVON", "ORLISK"), programs()):
            self.assertTrue(os.access(path, os.X_OK), name + " must name the built program")
        with tempfile.TemporaryDirectory() as out:
            x_text, x_rows, x_runs = table(os.path.join(out, "x"), "--viewers", "galvon,orlisk")
            # No --viewers: the peers are left out on Wayland whether or not they are installed.
            w_text, w_rows, w_runs = table(os.path.join(out, "wayland"), "--wayland")
        for text in (x_text, w_text):
            self.assertIn("Faults: none.", text, text)
        self.assertEqual(w_rows[0], ["measure", "galvon", "orlisk"])
        # The held key's presses are counted on X11 and worked out from the repeat info on Wayland, and
        # their rows say so; every other row has the same title on both.
        titles = [[r[0] for r in rows] for rows in (x_rows, w_rows)]
        self.assertIn(PRESSES + " " + report.PRESSES_WAYLAND + " (presses)", titles[1])
        self.assertEqual(titles[0], [t.replace(report.PRESSES_WAYLAND, report.PRESSES_X11) for t in titles[1]])
        for rows in (x_rows, w_rows):
            self.assertGreater(len(rows), 20)
            for row in rows[1:]:
                self.assertTrue(all(c and c not in ("—", "n/a") for c in row[1:]), row)
        # The rows show the runs' presses, set against how long each run held the key (2 s, and longer when
        # the machine is loaded). Both have Xvfb's repeat, 660 ms then every 40 ms: on Wayland the presses
        # are worked out from it, exactly; on X11 Xvfb delivers them, a loaded server its repeats late and
        # so fewer, but never more than the hold allows (one more for the release it took after the time
        # was read).
        for rows, runs in ((x_rows, x_runs), (w_rows, w_runs)):
            shown = [int(c.split()[0]) for c in [r for r in rows if r[0].startswith(PRESSES)][0][1:]]
            self.assertEqual(shown, [runs[name][0]["hold_presses"] for name in ("galvon", "orlisk")])
        for name in ("galvon", "orlisk"):
            x_run, w_run = x_runs[name][0], w_runs[name][0]
            self.assertGreaterEqual(min(x_run["hold_seconds"], w_run["hold_seconds"]), 2.0)
            self.assertEqual(w_run["hold_presses"], wayland.presses_for(w_run["hold_seconds"], 0.66, 0.04))
            self.assertGreaterEqual(x_run["hold_presses"], 2, name)
            self.assertLessEqual(x_run["hold_presses"], wayland.presses_for(x_run["hold_seconds"], 0.66, 0.04) + 1,
                                 name)
        self.assertIn("headless sway", w_text)
        self.assertIn("not counted events", w_text)
        self.assertNotIn("Peers:", w_text)


if __name__ == "__main__":
    unittest.main()
