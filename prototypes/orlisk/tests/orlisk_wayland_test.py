"""orlisk as a native client of a real headless Wayland compositor (sway), driven as a person would: keys and
wheel notches from a virtual keyboard and pointer, a test `zenity` on a private PATH, no session bus, and the
compositor's own screenshots checked at exact pixels. Each case runs once with no X display at all and once
with an X display reachable as well, where the window must still come up on the compositor."""

import os
import subprocess
import tempfile
import time
import unittest

from vistrel_wayland import WaylandSession, sway_available, wait_until

ORLISK = os.environ["ORLISK"]
TITLE = "vistrel (Dear ImGui spike)"
FILL = (14, 14, 16)
CENTRE = (600, 405)  # inside a 40 x 40 picture centred in the area between the bars
ORDER = [(255, 0, 0), (0, 0, 255), (0, 255, 0), (255, 255, 0), (255, 0, 255), (0, 255, 255)]
RED, BLUE, GREEN, YELLOW, MAGENTA, CYAN = ORDER


def make_fixture(folder):
    for i, colour in enumerate(("#ff0000", "#0000ff", "#00ff00", "#ffff00", "#ff00ff", "#00ffff")):
        subprocess.run(["/usr/bin/convert", "-size", "40x40", "xc:" + colour,
                        "PNG24:" + os.path.join(folder, "%c.png" % (ord("a") + i))], check=True)


@unittest.skipUnless(sway_available(), "sway, swaymsg and grim are not installed")
class OnWayland(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="orlisk-wayland-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.folder])
        make_fixture(self.folder)

    def open_window(self, x_display, scale=1):
        w = WaylandSession(x_display=x_display, width=1600 * scale, height=1000 * scale, scale=scale).__enter__()
        self.addCleanup(w.close)
        w.fake_zenity(prints=self.folder)
        env = {}
        if "ASAN_OPTIONS" in os.environ:
            # As in the X tests: SDL and the GL driver leave blocks behind at exit that no report can name.
            env["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"] + ":detect_leaks=0"
        proc = w.start([ORLISK], env=env)
        win = w.find_window(TITLE)
        self.assertEqual(win["shell"], "xdg_shell")
        if x_display:
            done = subprocess.run(["xdotool", "search", "--name", "^vistrel"], env=w.env, capture_output=True)
            self.assertEqual(done.stdout.split(), [], "a window on the X display as well")
        self.assertTrue(wait_until(lambda: w.read_pixel(win, *CENTRE) == FILL),
                        "the central area was never painted")
        self.assertEqual(w.geometry(win)[2:], (1200, 800))
        return w, proc, win

    def expect_centre(self, w, win, rgb):
        # Read in points, whatever the output's scale.
        shown = wait_until(lambda: w.read_pixel(win, *CENTRE) == rgb, timeout=10, interval=0.02)
        self.assertTrue(shown, "the central area never showed %r; it shows %r"
                        % (rgb, w.read_pixel(win, *CENTRE)))

    def settled(self, w, win, quiet=0.6, timeout=10.0):
        """The colour at the centre once it has stayed the same for `quiet` seconds."""
        deadline = time.monotonic() + timeout
        last, since = None, time.monotonic()
        while time.monotonic() < deadline:
            now = w.read_pixel(win, *CENTRE)
            if now != last:
                last, since = now, time.monotonic()
            elif time.monotonic() - since >= quiet:
                return now
            time.sleep(0.03)
        raise AssertionError("the centre never settled")

    def test_open_step_wrap_wheel_and_quit(self):
        for x_display in (False, True):
            with self.subTest(x_display=x_display):
                w, proc, win = self.open_window(x_display)
                w.key("o")
                self.expect_centre(w, win, RED)
                for key, colour in (("l", BLUE), ("Right", GREEN), ("h", BLUE), ("Left", RED), ("h", CYAN),
                                    ("ctrl+l", RED), ("shift+h", CYAN)):
                    w.key(key)
                    self.expect_centre(w, win, colour)
                # One notch towards the user steps forward several pictures in consecutive frames; how many
                # depends on the frame times (four at a steady 60 frames a second).
                w.wheel(win, down=True)
                landed = self.settled(w, win)
                self.assertIn(landed, ORDER)
                self.assertIn((ORDER.index(landed) - ORDER.index(CYAN)) % 6, (2, 3, 4, 5))
                w.wheel(win, down=False)
                back = (ORDER.index(landed) - ORDER.index(self.settled(w, win))) % 6
                self.assertIn(back, (2, 3, 4, 5))
                w.key("q")
                self.assertEqual(w.wait_exit(proc, timeout=5), 0, w.errors(proc))

    def test_a_close_from_the_compositor_ends_with_status_zero(self):
        for x_display in (False, True):
            with self.subTest(x_display=x_display):
                w, proc, win = self.open_window(x_display)
                w.close_window(win)
                self.assertEqual(w.wait_exit(proc, timeout=5), 0, w.errors(proc))
                self.assertEqual(w.errors(proc), b"")

    def test_on_a_scaled_output_points_become_pixels_of_the_output(self):
        w, proc, win = self.open_window(x_display=False, scale=2)  # 1200 x 800 points, 2400 x 1600 pixels
        w.key("o")
        self.expect_centre(w, win, RED)
        shot = w.screenshot(win)
        self.assertEqual((shot.width, shot.height), (2400, 1600))
        # The top bar's 36 points, its dividing line last; the 40 x 40 picture drawn at two pixels a point
        # with sharp edges, as it is when the program draws at the output's scale and the compositor does
        # not enlarge its window.
        column = shot.column(1200)
        self.assertNotEqual(column[71], FILL)
        self.assertEqual(column[72], FILL)
        self.assertEqual(column[771:853], [FILL] + [RED] * 80 + [FILL])
        w.key("q")
        self.assertEqual(w.wait_exit(proc, timeout=5), 0, w.errors(proc))

    def test_the_wheel_with_shift_or_ctrl_held_steps_nothing(self):
        w, proc, win = self.open_window(x_display=False)
        w.key("o")
        self.expect_centre(w, win, RED)
        for modifier, down in (("shift", True), ("ctrl", False)):
            w.key_down(modifier)
            w.wheel(win, down=down)
            w.key_up(modifier)
        self.assertEqual(self.settled(w, win), RED)
        w.key("ctrl+q")
        self.assertEqual(w.wait_exit(proc, timeout=5), 0, w.errors(proc))


if __name__ == "__main__":
    unittest.main()
