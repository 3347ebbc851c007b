"""orlisk driven as a person would: the real program under Xvfb with Mesa's software OpenGL, no session bus
and a test zenity on a private PATH; keys, wheel and buttons through xdotool, screenshots read at exact
pixels."""

import os
import subprocess
import tempfile
import time
import unittest

from vistrel_x import XSession, wait_until

ORLISK = os.environ["ORLISK"]
TITLE = "vistrel (Dear ImGui spike)"
FILL = (14, 14, 16)
RED, BLUE, GREEN = (255, 0, 0), (0, 0, 255), (0, 255, 0)
YELLOW, MAGENTA, CYAN = (255, 255, 0), (255, 0, 255), (0, 255, 255)


def make_png(folder, name, width, height, colour):
    """A one-colour PNG written by ImageMagick; `colour` is an ImageMagick colour such as #ff0000."""
    path = os.path.join(folder, name)
    subprocess.run(["/usr/bin/convert", "-size", "%dx%d" % (width, height), "xc:" + colour, "PNG32:" + path],
                   check=True)
    return path


def bar_buttons(shot, y=10):
    """The buttons of the top bar, left to right, as (first x, last x, colour) of their frames in row y."""
    row = shot.row(y)
    background = row[2]
    runs, start = [], None
    for x in range(shot.width):
        inside = row[x] != background
        if inside and start is None:
            start = x
        if not inside and start is not None:
            if x - start > 10:
                runs.append((start, x - 1, row[start]))
            start = None
    return runs


class Orlisk:
    """One running orlisk in a session, with its window focused."""

    def __init__(self, x):
        self.x = x
        env = {}
        if "ASAN_OPTIONS" in os.environ:
            # SDL and the GL driver unload libraries at exit that leave a few small blocks behind; the leak
            # report then cannot name them, so no suppression can. The unit tests check our own code for
            # leaks.
            env["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"] + ":detect_leaks=0"
        self.proc = x.start([ORLISK], env=env)
        self.wid = x.find_window(TITLE)
        wait_until(lambda: self.shot().pixel(600, 400) == FILL, timeout=10)
        x.focus(self.wid)

    def shot(self):
        return self.x.screenshot(self.wid)

    def wait_colour(self, x, y, rgb, timeout=10.0, tolerance=0):
        shot = self.x.wait_pixel(self.wid, x, y, rgb, timeout=timeout, tolerance=tolerance)
        if shot is None:
            raise AssertionError("pixel (%d, %d) never became %r; it is %r" % (x, y, rgb, self.shot().pixel(x, y)))
        return shot

    def settled(self, x, y, quiet=0.6, timeout=10.0):
        """The colour at (x, y) once it has stayed the same for `quiet` seconds."""
        deadline = time.monotonic() + timeout
        last, since = None, time.monotonic()
        while time.monotonic() < deadline:
            now = self.shot().pixel(x, y)
            if now != last:
                last, since = now, time.monotonic()
            elif time.monotonic() - since >= quiet:
                return now
            time.sleep(0.03)
        raise AssertionError("pixel (%d, %d) never settled" % (x, y))

    def click_button(self, index):
        first, last, _ = bar_buttons(self.shot())[index]
        self.x.click(self.wid, (first + last) // 2, 18)
        self.x.move_pointer(self.wid, 600, 400)


class StartAndLayout(unittest.TestCase):
    def test_start_shows_the_bars_and_the_placeholder_and_closing_ends_with_status_0(self):
        with XSession() as x:
            app = Orlisk(x)
            self.assertEqual(x.geometry(app.wid)[2:], (1200, 800))
            shot = app.shot()
            # 36 points of top bar with its dividing line as the last row, 24 of bottom bar with the line
            # as its first row, the central fill in between.
            self.assertNotEqual(shot.pixel(600, 35), FILL)
            self.assertNotEqual(shot.pixel(600, 20), FILL)
            self.assertEqual(shot.pixel(600, 36), FILL)
            self.assertEqual(shot.pixel(5, 775), FILL)
            self.assertNotEqual(shot.pixel(600, 776), FILL)
            self.assertNotEqual(shot.pixel(600, 790), FILL)
            # The placeholder: grey text at the top of the area, centred.
            text = [(px, py) for py in range(36, 60) for px in range(480, 720) if shot.pixel(px, py) != FILL]
            self.assertTrue(text)
            xs = [px for px, _ in text]
            self.assertLess(abs((min(xs) + max(xs)) / 2 - 600), 3)
            self.assertLessEqual(max(max(shot.pixel(px, py)) for px, py in text), 120)
            # "Open folder" enabled, the two step buttons faded.
            buttons = bar_buttons(shot)
            self.assertEqual(len(buttons), 3)
            self.assertEqual(buttons[0][0], 8)
            self.assertGreater(sum(buttons[0][2]), sum(buttons[1][2]))
            self.assertEqual(buttons[1][2], buttons[2][2])
            x.close_window(app.wid)
            self.assertEqual(x.wait_exit(app.proc), 0)
            self.assertEqual(x.errors(app.proc), b"")

    def test_dividing_lines_and_separators_are_one_pixel_of_full_colour(self):
        # The dark style's separator colour (110, 110, 128 at half opacity) over the bars' (14, 14, 14).
        line, bar = (62, 62, 71), (14, 14, 14)
        with XSession() as x:
            app = Orlisk(x)
            shot = app.shot()
            self.assertEqual([shot.pixel(600, y) for y in range(33, 38)], [bar, bar, line, FILL, FILL])
            self.assertEqual([shot.pixel(600, y) for y in range(774, 779)], [FILL, FILL, line, bar, bar])
            # The two separators of the top bar: single columns, with the bar's colour on either side.
            row = shot.row(18)
            columns = [px for px in range(shot.width) if row[px] == line]
            self.assertEqual(len(columns), 2, columns)
            for px in columns:
                self.assertEqual((row[px - 1], row[px + 1]), (bar, bar), px)
            x.close_window(app.wid)
            self.assertEqual(x.wait_exit(app.proc), 0)

    def test_without_a_display_it_says_so_and_ends_with_status_1(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        with tempfile.TemporaryDirectory() as runtime:
            env["XDG_RUNTIME_DIR"] = runtime
            done = subprocess.run([ORLISK], env=env, capture_output=True, timeout=20)
        self.assertEqual(done.returncode, 1)
        self.assertTrue(done.stderr.startswith(b"Error: "), done.stderr)
        self.assertTrue(done.stderr.endswith(b"\n"))

    def test_a_chosen_driver_without_a_window_is_an_error_even_with_a_display(self):
        with XSession() as x:
            for driver in ("offscreen", "dummy"):
                env = dict(x.env, SDL_VIDEODRIVER=driver)
                done = subprocess.run([ORLISK], env=env, capture_output=True, timeout=20)
                self.assertEqual(done.returncode, 1, driver)
                self.assertEqual(done.stderr, b"Error: the video driver %s shows no window\n" % driver.encode())


class Browsing(unittest.TestCase):
    def test_open_step_and_fit(self):
        with XSession() as x, tempfile.TemporaryDirectory() as folder:
            make_png(folder, "a.png", 101, 51, "#ff0000")
            make_png(folder, "b.png", 2400, 300, "#0000ff")
            make_png(folder, "c.png", 300, 2000, "#00ff00")
            make_png(folder, "d.png", 1, 1, "#ffffff80")
            make_png(folder, "e.png", 40, 40, "#ffff00")
            make_png(folder, "f.png", 40, 40, "#ff00ff")
            with open(os.path.join(folder, "notes.txt"), "w") as f:
                f.write("not an image")
            x.fake_zenity(prints=folder)
            app = Orlisk(x)

            x.key("o")
            # a: 101 x 51, one pixel per pixel, centred in the 1200 x 740 area below the 36-point bar.
            shot = app.wait_colour(600, 405, RED)
            self.assertEqual(x.zenity_calls(), ["--no-markup", "--file-selection", "--directory"])
            for px, py, rgb in [(549, 380, RED), (649, 430, RED), (548, 405, FILL), (650, 405, FILL),
                                (600, 379, FILL), (600, 431, FILL)]:
                self.assertEqual(shot.pixel(px, py), rgb, (px, py))
            buttons = bar_buttons(shot)
            self.assertEqual(buttons[1][2], buttons[0][2])  # the step buttons are enabled now

            x.key("l")  # b: 2400 x 300 shrinks to 1200 x 150 and touches both side edges
            shot = app.wait_colour(600, 400, BLUE)
            for px, py, rgb in [(0, 331, BLUE), (1199, 480, BLUE), (600, 330, FILL), (600, 481, FILL)]:
                self.assertEqual(shot.pixel(px, py), rgb, (px, py))

            x.key("Right")  # c: 300 x 2000 shrinks to touch both bars
            shot = app.wait_colour(600, 400, GREEN)
            self.assertEqual(shot.pixel(600, 36), GREEN)
            self.assertEqual(shot.pixel(600, 775), GREEN)
            self.assertNotEqual(shot.pixel(600, 35), GREEN)
            self.assertNotEqual(shot.pixel(600, 776), GREEN)

            x.key("ctrl+l")  # d: one half-transparent white pixel, blended as premultiplied colour
            app.wait_colour(599, 405, (195, 195, 196), tolerance=1)

            x.key("h")
            app.wait_colour(600, 400, GREEN)
            x.key("Left")
            app.wait_colour(600, 400, BLUE)
            app.click_button(2)  # the "next" button
            app.wait_colour(600, 400, GREEN)
            app.click_button(1)  # the "previous" button
            app.wait_colour(600, 400, BLUE)
            # Let the click's last events (the release, the pointer moving away) be handled first: an event
            # that arrives while a notch is being released slips a short frame in and changes its count.
            self.assertEqual(app.settled(600, 400), BLUE)

            # One notch towards the user steps forward several images in consecutive frames. How many
            # depends on the frame times: four at a steady 60 frames a second, fewer when loading slows the
            # frames down, one more when another event slips a short frame in.
            order = [RED, BLUE, GREEN, FILL, YELLOW, MAGENTA]
            x.wheel(down=True)
            landed = app.settled(600, 400)
            self.assertIn(landed, order)
            forward = (order.index(landed) - 1) % 6
            self.assertIn(forward, (2, 3, 4, 5))
            x.key_down("shift")
            x.wheel(down=True)
            x.key_up("shift")
            x.key_down("ctrl")
            x.wheel(down=False)
            x.key_up("ctrl")
            self.assertEqual(app.settled(600, 400), landed)
            x.wheel(down=False)  # away from the user: backwards
            back = (order.index(landed) - order.index(app.settled(600, 400))) % 6
            self.assertIn(back, (2, 3, 4, 5))

            x.key("q")
            self.assertEqual(x.wait_exit(app.proc), 0)

    def test_a_name_in_another_script_is_drawn_in_its_own_letters(self):
        # The toolkit draws a letter its font lacks as U+FFFD, which is also what a name that is not UTF-8
        # shows: the two names must not look the same.
        with XSession() as x, tempfile.TemporaryDirectory() as cyrillic, tempfile.TemporaryDirectory() as bad:
            make_png(cyrillic, "\u0436.png", 40, 40, "#ff0000")
            make_png(bad, "\udcff.png", 40, 40, "#0000ff")  # the byte 0xff
            app = Orlisk(x)
            status = []
            for folder, colour in ((cyrillic, RED), (bad, BLUE)):
                x.fake_zenity(prints=folder)
                x.key("o")
                shot = app.wait_colour(600, 405, colour)
                status.append([shot.row(y)[150:300] for y in range(8, 28)])
            self.assertNotEqual(status[0], status[1])
            x.key("q")
            self.assertEqual(x.wait_exit(app.proc), 0)


class SwappedFiles(unittest.TestCase):
    def test_files_swapped_for_a_fifo_or_a_device_fail_without_stopping_the_frames(self):
        with XSession() as x, tempfile.TemporaryDirectory() as folder:
            make_png(folder, "a.png", 64, 64, "#ff0000")
            fifo = make_png(folder, "b.png", 64, 64, "#0000ff")
            zero = make_png(folder, "c.png", 64, 64, "#0000ff")
            make_png(folder, "d.png", 64, 64, "#00ff00")
            x.fake_zenity(prints=folder)
            app = Orlisk(x)
            x.key("o")
            app.wait_colour(600, 405, RED)
            # Listed by the scan, swapped afterwards.
            os.remove(fifo)
            os.mkfifo(fifo)
            os.remove(zero)
            os.symlink("/dev/zero", zero)
            x.key("l")
            x.key("l")
            self.assertEqual(app.settled(600, 405), RED)  # each failed: the picture stays
            x.key("l")
            app.wait_colour(600, 405, GREEN, timeout=5)
            x.key("q")
            self.assertEqual(x.wait_exit(app.proc), 0)


class Dialog(unittest.TestCase):
    def test_q_and_closing_end_the_program_while_the_dialog_is_open(self):
        for how in ("q", "ctrl+q", "close"):
            with self.subTest(how=how), XSession() as x:
                x.fake_zenity(prints="/nonexistent", sleep=30)
                app = Orlisk(x)
                if how == "close":
                    app.click_button(0)  # "Open folder"
                else:
                    x.key("o")
                self.assertTrue(wait_until(lambda: x.zenity_calls(), timeout=5))
                started = time.monotonic()
                if how == "close":
                    x.close_window(app.wid)
                else:
                    x.key(how)
                self.assertEqual(x.wait_exit(app.proc, timeout=5), 0)
                self.assertLess(time.monotonic() - started, 3)

    def test_a_cancelled_dialog_keeps_the_image(self):
        with XSession() as x, tempfile.TemporaryDirectory() as folder:
            make_png(folder, "only.png", 64, 64, "#00ffff")
            x.fake_zenity(prints=folder)
            app = Orlisk(x)
            x.key("o")
            app.wait_colour(600, 405, CYAN)
            x.fake_zenity(exit_code=1)
            x.key("o")
            self.assertTrue(wait_until(lambda: len(x.zenity_calls()) == 6, timeout=5))
            self.assertEqual(app.settled(600, 405), CYAN)
            x.key("q")
            self.assertEqual(x.wait_exit(app.proc), 0)


if __name__ == "__main__":
    unittest.main()
