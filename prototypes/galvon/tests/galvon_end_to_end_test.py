"""galvon driven as a person would: the real program under Xvfb with no session bus, a test `zenity` on a
private PATH that answers with a fixture folder, keys and wheel notches through xdotool, and screenshots
checked at exact pixels."""

import os
import subprocess
import tempfile
import unittest

from galvon_fixture import BACKGROUND, BLUE, CENTRE, GALVON, GREEN, RED, STATUS_BAR, TITLE, make_fixture, write_png
from vistrel_x import XSession, wait_until


def dialog_processes(x):
    """The ids of running processes started from the session's fake zenity."""
    found = []
    script = os.path.join(x.bin, "zenity").encode()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                argv = f.read().split(b"\0")
            with open("/proc/%s/stat" % pid) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if script in argv and state != "Z":
            found.append(int(pid))
    return found


class GalvonSession:
    """One X session with galvon started in it and its window focused."""

    def __init__(self, test, args=(), env=None, **zenity):
        self.test = test
        self.x = XSession().__enter__()
        test.addCleanup(self.x.close)
        if zenity:
            self.x.fake_zenity(**zenity)
        self.proc = self.x.start([GALVON, *args], env=env)
        self.wid = self.x.find_window(TITLE)
        self.x.focus(self.wid)
        # The first paint: the status bar is on screen.
        self.test.assertIsNotNone(self.x.wait_pixel(self.wid, 2, 767, STATUS_BAR))

    def expect_centre(self, rgb):
        shot = self.x.wait_pixel(self.wid, CENTRE[0], CENTRE[1], rgb, timeout=10)
        self.test.assertIsNotNone(shot, "the main area never showed %r" % (rgb,))
        return shot

    def expect_exit_zero(self, timeout=3):
        status = self.x.wait_exit(self.proc, timeout=timeout)
        self.test.assertEqual(status, 0, self.x.errors(self.proc))


class EndToEnd(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="galvon-e2e-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.folder])
        make_fixture(self.folder)

    def test_open_then_step_with_keys_and_wheel(self):
        s = GalvonSession(self, prints=self.folder)
        shot = s.x.screenshot(s.wid)
        self.assertEqual((shot.width, shot.height), (1024, 768))
        self.assertEqual(shot.pixel(CENTRE[0], 100), BACKGROUND)

        s.x.key("o")
        shot = s.expect_centre(RED)
        # 100 x 50 enlarged to the main area's width, 1008 x 504, centred in the 723.1 px tall inner area.
        row = shot.row(CENTRE[1])
        self.assertEqual(row[7], BACKGROUND)
        self.assertEqual(row[8], RED)
        self.assertEqual(row[1015], RED)
        self.assertEqual(row[1016], BACKGROUND)
        column = shot.column(CENTRE[0])
        top = column.index(RED)
        bottom = len(column) - 1 - column[::-1].index(RED)
        self.assertEqual(bottom - top + 1, 504)
        self.assertLessEqual(abs((top + bottom + 1) / 2 - (8 + 723.1 / 2)), 1)
        self.assertEqual(s.x.zenity_calls(), ["--no-markup", "--file-selection", "--directory"])

        for keys, colour in ((["l"], GREEN), (["h"], RED), (["shift+l"], GREEN), (["ctrl+l"], BLUE)):
            s.x.key(*keys)
            s.expect_centre(colour)
        # Arrows and other keys do nothing. Each is followed by H, then L: had it stepped either way, the
        # picture before this one and then this one again would not both come.
        for ignored in ("Right", "j"):
            s.x.key(ignored, "h")
            s.expect_centre(GREEN)
            s.x.key("l")
            s.expect_centre(BLUE)

        s.x.wheel(down=True)  # towards the user: next, wrapping from the last to the first
        s.expect_centre(RED)
        s.x.wheel(down=False)
        s.expect_centre(BLUE)
        # Modifiers change nothing for the wheel either, Alt (which Qt turns sideways) included.
        for modifier, down, colour in (("alt", True, RED), ("alt", False, BLUE), ("shift", True, RED)):
            s.x.key_down(modifier)
            s.x.wheel(down=down)
            s.x.key_up(modifier)
            s.expect_centre(colour)
        s.x.key("q")
        s.expect_exit_zero()

    def test_quit_and_close_end_at_once_while_a_dialog_is_open(self):
        for how in ("shift+q", "close"):
            with self.subTest(how=how):
                s = GalvonSession(self, prints=self.folder, sleep=60)
                s.x.key("o")
                self.assertTrue(wait_until(lambda: s.x.zenity_calls(), timeout=5), "the dialog never started")
                dialog = wait_until(lambda: dialog_processes(s.x), timeout=5)
                self.assertTrue(dialog, "the dialog program is not running")
                if how == "close":
                    s.x.close_window(s.wid)
                else:
                    s.x.key(how)
                s.expect_exit_zero()
                # The dialog goes with the program instead of staying on screen.
                self.assertTrue(wait_until(lambda: not dialog_processes(s.x), timeout=5))

    def test_reads_go_on_while_a_dialog_is_open(self):
        s = GalvonSession(self, prints=self.folder)
        s.x.key("o")
        s.expect_centre(RED)
        s.x.fake_zenity(prints=self.folder, sleep=60)
        # More open dialogs than a read pool of one thread per processor could hold.
        dialogs = (os.cpu_count() or 4) + 2
        s.x.key(*["o"] * dialogs)
        self.assertTrue(wait_until(lambda: len(s.x.zenity_calls()) >= 3 * (1 + dialogs), timeout=10))
        s.x.key("l")
        s.expect_centre(GREEN)
        s.x.wheel(down=True)
        s.expect_centre(BLUE)
        s.x.close_window(s.wid)
        s.expect_exit_zero()

    def test_files_swapped_for_fifos_or_a_device_fail_and_later_reads_still_run(self):
        folder = tempfile.mkdtemp(prefix="galvon-e2e-swapped-")
        self.addCleanup(subprocess.run, ["rm", "-rf", folder])
        # More swapped files than the read pool has threads (one per processor this process may use).
        swapped = ["f%03d.png" % i for i in range(len(os.sched_getaffinity(0)) + 1)]
        for name, colour in [("a.png", "#ff0000"), ("z.png", "#00ff00")] + [(n, "#0000ff") for n in swapped]:
            write_png(os.path.join(folder, name), colour)
        s = GalvonSession(self, prints=folder)
        s.x.key("o")
        s.expect_centre(RED)
        # Listed by the scan, swapped afterwards: FIFOs, and one link to /dev/zero.
        for name in swapped[:-1]:
            os.remove(os.path.join(folder, name))
            os.mkfifo(os.path.join(folder, name))
        os.remove(os.path.join(folder, swapped[-1]))
        os.symlink("/dev/zero", os.path.join(folder, swapped[-1]))
        s.x.key(*["l"] * (len(swapped) + 1))
        s.expect_centre(GREEN)
        s.x.key("q")
        s.expect_exit_zero()

    def test_close_request_ends_with_status_zero(self):
        s = GalvonSession(self)
        s.x.close_window(s.wid)
        s.expect_exit_zero()

    def test_arguments_change_nothing_and_nothing_is_printed(self):
        # Qt's own options would move the window off the X server; a runtime folder with loose
        # permissions makes Qt warn. Neither may show.
        runtime = tempfile.mkdtemp(prefix="galvon-runtime-")
        self.addCleanup(os.rmdir, runtime)
        os.chmod(runtime, 0o755)
        s = GalvonSession(self, args=("-platform", "offscreen", "-reverse", "photo.png"),
                          env={"XDG_RUNTIME_DIR": runtime}, prints=self.folder)
        s.x.key("o")
        s.expect_centre(RED)
        s.x.key("q")
        s.expect_exit_zero()
        self.assertEqual(s.x.output(s.proc), b"")
        self.assertEqual(s.x.errors(s.proc), b"")


class NoDisplay(unittest.TestCase):
    def test_reports_an_error_without_aborting(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        for display in (None, ":1999"):
            with self.subTest(display=display):
                if display:
                    env["DISPLAY"] = display
                done = subprocess.run([GALVON], env=env, capture_output=True, timeout=20)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertTrue(done.stderr.startswith(b"Error: "), done.stderr)


if __name__ == "__main__":
    unittest.main()
