"""What a comparison measures once per run set, on the real programs: what a real AT-SPI client reads of
each (galvon's status line as a status bar that follows the status, orlisk nothing), how sharp each draws
on an output of scale 2, and the measure of sharpness itself on screenshots made to order."""

import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import accessibility  # noqa: E402
import compare  # noqa: E402
import hidpi  # noqa: E402
import pictures as pics  # noqa: E402
from vistrel_screenshot import Screenshot  # noqa: E402

PROGRAMS = {v.name: v for v in compare.VIEWERS if not v.peer}


def program(name):
    path = os.environ.get(name.upper(), "")
    if not os.access(path, os.X_OK):
        raise unittest.SkipTest("%s must name the built program" % name.upper())
    return path


class ExtrasTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="vistrel-extras-")
        cls.pictures = pics.ensure_folder(os.path.join(cls.folder, "pictures"), 0.5)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_an_at_spi_client_reads_galvon_status_line_and_hears_it_change_and_finds_no_orlisk(self):
        why = accessibility.available()
        if why:
            self.skipTest(why)
        folder = os.path.join(self.folder, "pictures")
        galvon = accessibility.read(PROGRAMS["galvon"], program("galvon"), folder, self.pictures[0])
        self.assertEqual(galvon["start"], [[1, "application", "galvon"], [2, "frame", "vistrel (Qt spike)"],
                                           [3, "status bar", "Press O to open a folder"]])
        self.assertEqual(galvon["open"][-1], [3, "status bar", "01-photo.jpg  (1/7)"])
        heard = [name for role, name in galvon["heard"] if role == "status bar"]
        self.assertIn("Opening dialog...", heard)
        self.assertEqual(heard[-1], "01-photo.jpg  (1/7)")
        orlisk = accessibility.read(PROGRAMS["orlisk"], program("orlisk"), folder, self.pictures[0])
        self.assertEqual((orlisk["start"], orlisk["open"], orlisk["heard"]), ([], [], []))

    def test_both_programs_draw_text_and_picture_at_the_pixels_of_a_scale_2_output(self):
        why = hidpi.available()
        if why:
            self.skipTest(why)
        grid = os.path.join(self.folder, "grid")
        hidpi.ensure_grid(grid)
        for name in ("galvon", "orlisk"):
            text_box, picture_box = compare.HIDPI_BOXES[name]
            got = hidpi.measure(PROGRAMS[name], program(name), grid, text_box, picture_box)
            points = got["window_points"]
            self.assertEqual(got["window_pixels"], [2 * points[0], 2 * points[1]], name)
            self.assertGreater(got["text"], 0.2, name)
            self.assertGreater(got["picture"], 0.2, name)

    def test_sharpness_tells_a_window_enlarged_by_the_compositor_from_one_drawn_at_its_pixels(self):
        # A 40 x 20 point picture of a dark diagonal edge on light, at 2 pixels a point: drawn at the
        # pixels, the edge runs through blocks; enlarged from points, every block is one colour.
        def shot(sharp):
            w, h = 80, 40
            rgb = bytearray()
            for y in range(h):
                for x in range(w):
                    at = (x, y) if sharp else (x // 2 * 2, y // 2 * 2)
                    rgb += bytes((20, 20, 20) if at[0] > at[1] + 7 else (220, 220, 220))
            return Screenshot(w, h, bytes(rgb))

        self.assertEqual(hidpi.detail_share(shot(False), (0, 0, 40, 20)), 0.0)
        self.assertGreater(hidpi.detail_share(shot(True), (0, 0, 40, 20)), 0.3)
        flat = Screenshot(8, 8, bytes((50, 60, 70)) * 64)
        self.assertIsNone(hidpi.detail_share(flat, (0, 0, 4, 4)))


if __name__ == "__main__":
    unittest.main()
