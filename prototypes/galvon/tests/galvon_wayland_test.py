"""galvon as a native client of a real headless Wayland compositor (sway), driven as a person would: keys and
wheel notches from a virtual keyboard and pointer, a test `zenity` on a private PATH, no session bus, and the
compositor's own screenshots checked at exact pixels. Each case runs once with no X display at all and once
with an X display reachable as well, where the window must still come up on the compositor."""

import subprocess
import tempfile
import unittest

from galvon_fixture import BACKGROUND, BLUE, CENTRE, GALVON, GREEN, RED, STATUS_BAR, TITLE, make_fixture
from vistrel_wayland import WaylandSession, sway_available, wait_until

# Keys whose unmodified character differs from the one Shift gives in a way that matters to the viewer:
# the L key gives "!" with Shift, and the 1 key gives "L" with Shift.
SHIFTED_KEYMAP = "key <AC09> { [ l, exclam ] }; key <AE01> { [ 1, L ] };"


@unittest.skipUnless(sway_available(), "sway, swaymsg and grim are not installed")
class OnWayland(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="galvon-wayland-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.folder])
        make_fixture(self.folder)

    def start(self, x_display, env=None, scale=1):
        w = WaylandSession(x_display=x_display, width=1600 * scale, height=1000 * scale, scale=scale).__enter__()
        self.addCleanup(w.close)
        w.fake_zenity(prints=self.folder)
        proc = w.start([GALVON], env=env)
        return w, proc

    def open_window(self, x_display):
        w, proc = self.start(x_display)
        win = w.find_window(TITLE)
        self.assertEqual((win["shell"], win["app_id"]), ("xdg_shell", "galvon"))
        self.assertEqual(w.geometry(win)[2:], (1024, 768))
        if x_display:
            self.assertEqual(self.x_windows(w), [], "a window on the X display as well")
        self.assertIsNotNone(w.wait_pixel(win, 2, 767, STATUS_BAR), "the status bar was never painted")
        self.assertEqual(w.read_pixel(win, 2, 767), STATUS_BAR)  # the quick reader sees it too
        return w, proc, win

    def x_windows(self, w):
        done = subprocess.run(["xdotool", "search", "--name", "^vistrel"], env=w.env, capture_output=True)
        return done.stdout.split()

    def expect_centre(self, w, win, rgb):
        # Read in points, whatever the output's scale.
        shown = wait_until(lambda: w.read_pixel(win, *CENTRE) == rgb, timeout=10, interval=0.02)
        self.assertTrue(shown, "the main area never showed %r; it shows %r" % (rgb, w.read_pixel(win, *CENTRE)))

    def expect_exit_zero(self, w, proc):
        self.assertEqual(w.wait_exit(proc, timeout=5), 0, w.errors(proc))

    def test_open_step_wrap_wheel_and_quit(self):
        for x_display in (False, True):
            with self.subTest(x_display=x_display):
                w, proc, win = self.open_window(x_display)
                w.key("o")
                self.expect_centre(w, win, RED)
                for keys, colour in (("l", GREEN), ("l", BLUE), ("l", RED), ("h", BLUE), ("h", GREEN),
                                     ("shift+l", BLUE), ("ctrl+l", RED)):
                    w.key(keys)
                    self.expect_centre(w, win, colour)
                w.key("Right", "j")  # no step: had they stepped, the wheel below would land elsewhere
                w.wheel(win, down=True)  # towards the user: the next picture, one step per notch
                self.expect_centre(w, win, GREEN)
                w.wheel(win, down=False)
                self.expect_centre(w, win, RED)
                w.key("q")
                self.expect_exit_zero(w, proc)

    def test_keys_are_the_unmodified_characters_of_the_compositors_keymap(self):
        w, proc, win = self.open_window(x_display=False)
        w.key("o")
        self.expect_centre(w, win, RED)
        # A keymap sent by the compositor after the window came up is the one the keys are read with.
        w.input.set_keymap(SHIFTED_KEYMAP)
        w.key("shift+l")  # gives "!", but the key is L
        self.expect_centre(w, win, GREEN)
        w.key("shift+1", "1")  # gives "L", but the key is 1
        w.key("h")
        self.expect_centre(w, win, RED)  # one step back from green: the 1 key stepped nowhere
        w.key("shift+q")
        self.expect_exit_zero(w, proc)

    def test_the_wheel_steps_once_whatever_modifier_is_held(self):
        w, proc, win = self.open_window(x_display=False)
        w.key("o")
        self.expect_centre(w, win, RED)
        for modifier, down, colour in (("alt", True, GREEN), ("alt", False, RED), ("shift", True, GREEN),
                                       ("ctrl", True, BLUE), ("shift", False, GREEN)):
            w.key_down(modifier)
            w.wheel(win, down=down)
            w.key_up(modifier)
            self.expect_centre(w, win, colour)
        w.key("ctrl+q")
        self.expect_exit_zero(w, proc)

    def test_a_close_from_the_compositor_ends_with_status_zero(self):
        for x_display in (False, True):
            with self.subTest(x_display=x_display):
                w, proc, win = self.open_window(x_display)
                w.close_window(win)
                self.expect_exit_zero(w, proc)
                self.assertEqual(w.errors(proc), b"")

    def test_on_a_scaled_output_points_become_pixels_of_the_output(self):
        w, proc = self.start(x_display=False, scale=2)
        win = w.find_window(TITLE)
        self.assertEqual(w.geometry(win)[2:], (1024, 768))
        w.key("o")
        self.expect_centre(w, win, RED)
        shot = w.screenshot(win)
        self.assertEqual((shot.width, shot.height), (2048, 1536))
        # A 28.9-point status bar, and the 100 x 50 picture enlarged to the 1008 points of the main area's
        # width, both at two pixels a point; the picture's edges sharp.
        column = shot.column(1024)
        self.assertEqual(column[1535 - 57:], [STATUS_BAR] * 58)
        self.assertNotEqual(column[1535 - 58], STATUS_BAR)
        row = shot.row(738)
        self.assertEqual(row[15:17] + row[2031:2033], [BACKGROUND, RED, RED, BACKGROUND])
        w.key("q")
        self.expect_exit_zero(w, proc)

    def test_every_quit_and_close_ends_the_process(self):
        # Tearing Qt's Wayland connection down could hang now and then (about one end in 30 here), so
        # the program is started and ended many times on one compositor.
        w = WaylandSession().__enter__()
        self.addCleanup(w.close)
        for i in range(30):
            proc = w.start([GALVON])
            win = w.find_window(TITLE)
            self.assertIsNotNone(w.wait_pixel(win, 2, 767, STATUS_BAR))
            if i % 2:
                w.key("q")
            else:
                w.close_window(win)
            status = w.finish(proc, timeout=5)
            self.assertEqual(status, 0, "end %d (%s) gave %r" % (i, "q" if i % 2 else "close", status))
            wait_until(lambda: not w.windows(), timeout=5)

    def test_wayland_is_chosen_over_x11_whatever_the_session_says(self):
        for session_type in ("x11", "wayland", None):
            with self.subTest(session_type=session_type):
                w, proc = self.start(x_display=True, env={"XDG_SESSION_TYPE": session_type} if session_type else {})
                win = w.find_window(TITLE)
                self.assertEqual(win["shell"], "xdg_shell")
                self.assertEqual(self.x_windows(w), [])
                w.key("q")
                self.expect_exit_zero(w, proc)

    def test_an_explicit_platform_is_honoured(self):
        w, proc = self.start(x_display=True, env={"QT_QPA_PLATFORM": "xcb"})
        self.assertTrue(wait_until(lambda: self.x_windows(w), timeout=15), "no window on the X display")
        self.assertEqual([v for v in w.windows() if v.get("name") == TITLE], [])
        w.finish(proc, timeout=0)
        # A platform asked for whose display server is out of reach is a start-up error, not a fallback.
        w, proc = self.start(x_display=False, env={"QT_QPA_PLATFORM": "xcb"})
        self.assertEqual(w.wait_exit(proc, timeout=15), 1)
        self.assertTrue(w.errors(proc).startswith(b"Error: "), w.errors(proc))


if __name__ == "__main__":
    unittest.main()
