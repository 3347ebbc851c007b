"""galvon driven as a person would: the real program under Xvfb with no session bus, a test `zenity` on a
private PATH that answers with a fixture folder, keys and wheel notches through xdotool, and screenshots
checked at exact pixels."""

import os
import subprocess
import tempfile
import time
import unittest

from galvon_fixture import BACKGROUND, BLUE, CENTRE, GALVON, GREEN, RED, STATUS_BAR, TITLE, make_fixture, write_png
from slow_folder import SlowFolder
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


def status_pixels(s):
    """The pixels of the one-line status bar (rows 740 to 767 of the window), for comparing."""
    return tuple(s.x._read_pixels(s.wid, 0, 740, 1024, 28))


def text_width(status):
    """How many columns of the status bar hold text."""
    columns = {i % 1024 for i, p in enumerate(status) if sum(p) > 3 * 120}
    return max(columns) - min(columns) + 1 if columns else 0


def settled(s, quiet=0.3, timeout=15):
    """(status bar, centre colour) once neither has changed for `quiet` seconds."""
    seen, since = None, time.monotonic()
    deadline = since + timeout
    while time.monotonic() < deadline:
        now = (status_pixels(s), s.x.read_pixel(s.wid, *CENTRE))
        if now != seen:
            seen, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return seen
        time.sleep(0.02)
    raise AssertionError("the window was still changing after %g s" % timeout)


def colour_of(k):
    """The colour of the k-th picture of a numbered folder (1-based): each one apart from the others."""
    return (40 + 5 * k, 200 - 4 * k, (53 * k) % 256)


def numbered_folder(folder, count):
    """p01.png, p02.png, ... in the colours of colour_of."""
    for k in range(1, count + 1):
        write_png(os.path.join(folder, "p%02d.png" % k), "#%02x%02x%02x" % colour_of(k))


class StatusAndPictureAgree(unittest.TestCase):
    """What the status says is what the main area shows: failures that only the decode finds, and reads that
    finish in another order than they started (a folder whose reads sleep, served by FUSE)."""

    def folder(self, prefix):
        path = tempfile.mkdtemp(prefix=prefix)
        self.addCleanup(subprocess.run, ["rm", "-rf", path])
        return path

    def slow(self, backing):
        slow = SlowFolder(backing).__enter__()
        self.addCleanup(slow.__exit__)
        return slow

    def book(self, s, count):
        """Steps once round the folder shown at position 1 with every read quick, noting the status bar at
        each position: {status pixels: position}. Ends at position 1 again."""
        book = {}
        for k in list(range(1, count + 1)) + [1]:
            if k != 1 or book:
                s.x.key("l")
            s.expect_centre(colour_of(k))
            status, _ = settled(s, quiet=0.15)
            book.setdefault(status, k)
        self.assertEqual(len(book), count, "two positions gave the same status")
        return book

    def test_pictures_that_cannot_be_decoded_say_so(self):
        folder = self.folder("galvon-e2e-undecodable-")
        write_png(os.path.join(folder, "a.png"), "#ff0000")
        with open(os.path.join(folder, "b.png"), "w") as f:
            f.write("plain text, no picture")
        with open(os.path.join(folder, "c.avif"), "wb") as f:
            f.write(b"\0\0\0\x1cftypavif" + bytes(200))
        subprocess.run(["/usr/bin/convert", "-size", "400x300", "plasma:", "-quality", "90",
                        os.path.join(folder, "d.jpg")], check=True)
        with open(os.path.join(folder, "d.jpg"), "r+b") as f:
            f.truncate(os.path.getsize(f.name) // 2)
        with open(os.path.join(folder, "e.png"), "w") as f:
            f.write("more text, and longer, but no picture either")

        s = GalvonSession(self, prints=folder)
        s.x.key("o")
        s.expect_centre(RED)
        position, _ = settled(s)
        statuses = {}
        for name in ("b.png", "c.avif", "d.jpg", "e.png"):
            s.x.key("l")
            status, centre = settled(s)
            self.assertEqual(centre, BACKGROUND, name)  # the main area empty, as for any undecodable file
            statuses[name] = status
        # The two text files fail with the same words, which name no file: the bars are the same pixels,
        # as no two position texts of different names could be.
        self.assertTrue(statuses["b.png"] == statuses["e.png"], "the two text files read differently")
        # The AVIF and the truncated JPEG fail in words of their own, far longer than "c.avif  (3/5)".
        self.assertEqual(len({statuses["b.png"], statuses["c.avif"], statuses["d.jpg"]}), 3)
        for name in ("b.png", "c.avif", "d.jpg"):
            self.assertGreater(text_width(statuses[name]), 3 * text_width(position), name)
        s.x.key("q")
        s.expect_exit_zero()

    def test_holding_l_over_overlapping_slow_reads_ends_on_the_picture_the_status_names(self):
        backing = self.folder("galvon-e2e-hold-")
        count = 36
        numbered_folder(backing, count)
        slow = self.slow(backing)
        s = GalvonSession(self, prints=slow.path)
        s.x.key("o")
        book = self.book(s, count)

        # Reads of 0.2 to 0.8 s that overtake each other, and one of 4 s (p05, stepped past early) that
        # finishes after all the others.
        delays = {"p%02d.png" % k: 0.2 + 0.1 * ((k * 7) % 7) for k in range(1, count + 1)}
        delays["p05.png"] = 4.0
        slow.set_delays(delays)
        s.x.key_down("l")
        time.sleep(2.0)  # 660 ms to the first repeat, then one every 40 ms: about 35 reads
        s.x.key_up("l")
        time.sleep(5.0)  # every read has finished by now
        status, centre = settled(s, quiet=0.5)
        self.assertTrue(status in book, "the status names no position")
        self.assertEqual(centre, colour_of(book[status]))
        s.x.key("q")
        s.expect_exit_zero()

    def test_two_quick_presses_past_a_slow_read(self):
        backing = self.folder("galvon-e2e-past-")
        numbered_folder(backing, 3)
        slow = self.slow(backing)
        s = GalvonSession(self, prints=slow.path)
        s.x.key("o")
        book = self.book(s, 3)
        slow.set_delays({"p02.png": 1.5})
        s.x.key("l", "l")
        s.expect_centre(colour_of(3))
        time.sleep(2.0)  # the read of p02 has finished
        status, centre = settled(s)
        self.assertEqual(centre, colour_of(3))
        self.assertEqual(book.get(status), 3)
        s.x.key("q")
        s.expect_exit_zero()

    def test_a_folder_picked_while_a_slow_read_of_the_old_one_runs(self):
        backing = self.folder("galvon-e2e-old-")
        write_png(os.path.join(backing, "a.png"), "#00ff00")
        slow = self.slow(backing)
        quick = self.folder("galvon-e2e-new-")
        write_png(os.path.join(quick, "x.png"), "#0000ff")
        s = GalvonSession(self, prints=quick)
        s.x.key("o")
        s.expect_centre(BLUE)
        shown, _ = settled(s)

        slow.set_delays({"a.png": 1.5})
        s.x.fake_zenity(prints=slow.path)
        s.x.key("o")
        self.assertTrue(wait_until(lambda: status_pixels(s) != shown, timeout=5), "the old folder never loaded")
        s.x.fake_zenity(prints=quick)
        s.x.key("o")
        time.sleep(2.0)  # the read of a.png has finished
        status, centre = settled(s)
        self.assertEqual(centre, BLUE)
        self.assertTrue(status == shown, "the status is not that of x.png")
        s.x.key("q")
        s.expect_exit_zero()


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
