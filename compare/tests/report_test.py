"""The figures of the report: quartiles, and latencies as ratios to the fastest viewer."""

import os
import sys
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


if __name__ == "__main__":
    unittest.main()
