"""The figures of the report: quartiles, latencies as ratios to the fastest viewer, the busy rows, the
chart's one colour per viewer, and how the screen's colours are told apart."""

import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import pictures as pics  # noqa: E402
import report  # noqa: E402


class ReportTest(unittest.TestCase):
    def test_summary_is_median_and_quartiles(self):
        cases = [
            ([], None),
            ([None], None),
            ([7.0], (7.0, 7.0, 7.0)),
            ([4.0, 1.0, 3.0, 2.0, 5.0], (3.0, 2.0, 4.0)),
            ([10.0, 40.0, 20.0, 30.0], (25.0, 17.5, 32.5)),
        ]
        for values, expected in cases:
            self.assertEqual(report.summary(values), expected, values)

    def test_table_gives_ratios_to_the_fastest_and_marks_what_is_missing(self):
        pictures = pics.plan(24)
        figures = {
            "a": {"window_ms": (200.0, 190.0, 210.0), "first_ms": None, "cpu_idle": (0.0, 0.0, 1.0),
                  "step_jpeg": (300.0, 280.0, 320.0)},
            "b": {"window_ms": (100.0, 90.0, 110.0), "first_ms": (50.0, 40.0, 60.0), "cpu_idle": (2.0, 1.0, 3.0),
                  "step_jpeg": (600.0, 500.0, 700.0)},
            "peer": {"window_ms": (400.0, 400.0, 400.0), "peer_first_ms": (80.0, 80.0, 80.0),
                     "step_jpeg": None, "cpu_idle": None},
        }
        text = report.markdown(["a", "b", "peer"], figures, {"a": ["run 1: crashed (SIGSEGV)"], "b": [], "peer": []},
                               {"a": (1, 2), "b": (2, 2), "peer": (2, 2)}, pictures, [], ["imv"], "")
        rows = {line.split(" | ")[0][2:]: line.split(" | ")[1:] for line in text.splitlines()
                if line.startswith("| ")}
        self.assertEqual(rows["runs without a fault"], ["1/2", "2/2", "2/2 |"])
        self.assertEqual(rows["start -> window shown (ms)"],
                         ["200 (190–210) ×2.00", "100 (90–110) ×1.00", "400 (400–400) ×4.00 |"])
        self.assertEqual(rows["O -> first picture (24 MP JPEG) (ms)"], ["—", "50 (40–60) ×1.00", "n/a |"])
        self.assertEqual(rows["next picture: 24 MP JPEG (ms)"],
                         ["300 (280–320) ×1.00", "600 (500–700) ×2.00", "— |"])
        self.assertEqual(rows["CPU, idle (% of a core)"], ["0.00 (0.00–1.00)", "2.00 (1.00–3.00)", "— |"])
        self.assertIn("- a: run 1: crashed (SIGSEGV)", text)
        self.assertIn("Peers: imv not installed.", text)

    def test_busy_rows_count_pictures_and_runs_and_time_the_rest(self):
        pictures = pics.plan(24)
        figures = {
            "a": {"hold_shown": (9.0, 8.0, 10.0), "hold_presses": (35.0, 35.0, 35.0), "hold_right": (2, 5),
                  "hold_last_ms": (0.0, 0.0, 0.0), "busy_first_ms": (30.0, 28.0, 33.0)},
            "b": {"hold_shown": (35.0, 35.0, 35.0), "hold_presses": (35.0, 35.0, 35.0), "hold_right": (5, 5),
                  "hold_last_ms": (400.0, 380.0, 420.0), "busy_first_ms": (300.0, 290.0, 320.0)},
        }
        text = report.markdown(["a", "b"], figures, {"a": [], "b": []}, {"a": (5, 5), "b": (5, 5)}, pictures, [],
                               [], "")
        rows = {line.split(" | ")[0][2:]: line.split(" | ")[1:] for line in text.splitlines()
                if line.startswith("| ")}
        self.assertEqual(rows["holding next 2 s over 24 MP JPEGs: pictures put on screen (pictures)"],
                         ["9 (8–10)", "35 |"])
        self.assertEqual(rows["holding next 2 s: runs that end on the picture at the final position (runs)"],
                         ["2/5", "5/5 |"])
        # A viewer that kept up has nothing after the release: no ratio against a zero.
        self.assertEqual(rows["holding next 2 s: release -> last picture (ms)"],
                         ["0.0 (0.0–0.0)", "400 (380–420) |"])
        self.assertEqual(rows["two keys while a 24 MP JPEG loads: first key -> first change on screen (ms)"],
                         ["30 (28–33) ×1.00", "300 (290–320) ×10.00 |"])

    def test_chart_gives_each_viewer_one_colour_in_every_panel_and_one_legend(self):
        pictures = pics.plan(24)
        names = ["galvon", "orlisk", "feh"]
        figures = {n: {"window_ms": (100.0 + i, 90.0, 110.0), "peak_rss": (50.0 * (i + 1),) * 3,
                       "cpu_idle": (0.01, 0.0, 0.02), "hold_shown": (5.0 + i,) * 3}
                   for i, n in enumerate(names)}
        figures["feh"]["peer_first_ms"] = (300.0, 290.0, 310.0)
        figures["galvon"]["cpu_idle"] = (0.0, 0.0, 0.0)
        figures["galvon"]["hold_right"] = (5, 5)
        figures["orlisk"]["hold_right"] = (0, 5)
        runs = {"galvon": [{"busy_first_ms": v} for v in (15.0, 16.0, 104.0)], "orlisk": [{"busy_first_ms": 130.0}],
                "feh": []}
        with tempfile.TemporaryDirectory() as out:
            report.chart(out, names, figures, pictures, runs)
            with open(os.path.join(out, "chart.gp")) as f:
                script = f.read()
            with open(os.path.join(out, "chart.png"), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
            plots = [line for line in script.splitlines() if line.startswith("plot '")]
            # Start-up, the held key's pictures and its runs, CPU and memory have figures in bars, the first
            # key's panel in points; stepping, the busy times and the libraries have none.
            self.assertEqual(len(plots), 6)
            for line in plots:
                if "with points" in line:
                    continue
                colours = re.findall(r"title '(\w+)' lc rgb '(#[0-9a-f]{6})'", line)
                self.assertEqual(colours, [(n, report.CHART_COLOURS[i]) for i, n in enumerate(names)], line)
            self.assertEqual(script.count("set key at screen"), 1)
            self.assertEqual(script.count("unset key"), len(report.chart_panels(pictures)) - 1)
            # O -> first picture and a peer's start -> first picture stand in bars of their own.
            with open(os.path.join(out, "panel1.dat")) as f:
                start_up = f.read().splitlines()
            self.assertEqual(start_up[1].split()[6:], ["?", "?", "?"])
            self.assertEqual(start_up[2].split()[:6] + start_up[2].split()[6:], ["?"] * 6 + ["300", "290", "310"])
            # Not measured is told from zero: galvon's idle CPU is a 0, feh's dialog CPU not measured; the
            # held key's runs are labelled k/n, feh's not measured.
            labels = re.findall(r"set label \d+ '([^']*)' at first ([-\d.]+)", script)
            self.assertIn("0", [t for t, _ in labels])
            self.assertIn("5/5", [t for t, _ in labels])
            self.assertIn("0/5", [t for t, _ in labels])
            self.assertGreaterEqual([t for t, _ in labels].count(report.NOT_MEASURED), 3)
            # Every run of the first key's row is a point of its own, feh's slot marked not measured.
            with open(os.path.join(out, "panel3.dat")) as f:
                blocks = [b.split("\n") for b in f.read().strip("\n").split("\n\n\n")]
            self.assertEqual([[float(p.split()[1]) for p in b if p] for b in blocks[:2]],
                             [[15.0, 16.0, 104.0], [130.0]])

    def test_screen_colours_are_told_apart(self):
        pictures = pics.plan(24)
        cases = [
            ((200, 40, 40), "01-photo.jpg"),
            ((170, 70, 20), "01-photo.jpg"),
            ((200, 200, 200), "07-small.png"),
            ((255, 255, 255), None),  # a white canvas while a viewer loads: no picture
            ((245, 250, 242), None),
            ((32, 34, 37), None),     # the empty windows' backgrounds
            ((14, 14, 16), None),
            (None, None),
        ]
        for rgb, name in cases:
            got = pics.classify(rgb, pictures)
            self.assertEqual(got.name if got else None, name, rgb)


if __name__ == "__main__":
    unittest.main()
