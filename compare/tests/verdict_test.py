"""The written comparison: every placeholder of the template is filled from the tree and a run's figures,
and the words of each comparing sentence follow the figures."""

import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
import pictures as pics  # noqa: E402
import verdict  # noqa: E402


def run_data(galvon, orlisk):
    """A run's data with the given figures (key: median) for the two programs and none for peers."""
    def stats(figures):
        return {k: (v if k.endswith("_right") else (v, v, v)) for k, v in figures.items()}

    return {"names": ["galvon", "orlisk"], "pictures": [p.as_dict() for p in pics.plan(24)],
            "figures": {"galvon": stats(galvon), "orlisk": stats(orlisk)}, "date": "2026-01-02 03:04 UTC",
            "machine": {"processor": "a processor", "cores": 4, "load_before": 1.0, "load_after": 2.0,
                        "commit": "abc1234"}}


class VerdictTest(unittest.TestCase):
    def test_ratio_words(self):
        cases = [(100, 100, "about the same"), (100, 112, "about the same"), (100, 200, "2.0 times less"),
                 (200, 100, "2.0 times more"), (10, 250, "25 times less"), (None, 5, "cannot be compared in this run"),
                 (0, 5, "cannot be compared in this run")]
        for a, b, words in cases:
            self.assertEqual(verdict.times(a, b), words, (a, b))

    def test_template_is_filled_from_the_tree_and_the_figures(self):
        data = run_data({"window_ms": 50.0, "busy_first_ms": 30.0, "busy_second_ms": 350.0, "peak_rss": 150.0,
                         "hold_shown": 9.0, "hold_presses": 35.0, "hold_right": (1, 5), "hold_last_ms": 400.0},
                        {"window_ms": 250.0, "busy_first_ms": 340.0, "busy_second_ms": 600.0, "peak_rss": 400.0,
                         "hold_shown": 9.0, "hold_presses": 35.0, "hold_right": (0, 5), "hold_last_ms": 200.0})
        with open(verdict.TEMPLATE) as f:
            text = verdict.render(f.read(), data, "THE TABLE", "chart.png", ROOT)
        self.assertNotIn("{{", text)
        self.assertIn("THE TABLE", text)
        self.assertIn("Run of 2026-01-02 03:04 UTC on a processor, 4 cores", text)
        self.assertRegex(text, r"`prototypes/orlisk/app/load\.cpp:\d+`")
        self.assertIn("galvon shows a change 30 ms after the first key", text)
        self.assertIn("orlisk shows nothing for 340 ms, until the picture itself is drawn", text)
        self.assertIn("galvon put 9 pictures on screen for 35 presses and stopped 400 ms after the release, on "
                      "the picture that the presses lead to in 1 of 5 runs", text)
        self.assertIn("never on the picture that the presses lead to", text)
        # The findings: a difference in where a held key ends comes first, then the largest ratios.
        findings = text.split("separate the two designs most in this run:")[1].split("\n\n")[1].splitlines()
        self.assertEqual(len(findings), 3)
        self.assertTrue(findings[0].startswith("- **a held key**: galvon comes to rest on the picture"), findings[0])
        self.assertIn("first key -> first change on screen", findings[1])
        self.assertIn("(×11.3)", findings[1])
        self.assertIn("start -> window shown", findings[2])

    def test_words_follow_the_figures(self):
        data = run_data({"busy_first_ms": 300.0, "busy_second_ms": 320.0, "window_ms": 300.0},
                        {"busy_first_ms": 20.0, "busy_second_ms": 200.0, "window_ms": 100.0})
        self.assertEqual(verdict.SAY["reaction"](data),
                         "While a photo loads, galvon shows nothing for 300 ms, until the picture itself is drawn; "
                         "orlisk shows a change 20 ms after the first key (its status line), long before the "
                         "picture.")
        self.assertEqual(verdict.SAY["startup"](data),
                         "Start to window: galvon 300 ms, orlisk 100 ms (galvon takes 3.0 times more).")
        self.assertIn("(only orlisk above zero)",
                      verdict.SAY["cost"](run_data({"cpu_dialog": 0.0}, {"cpu_dialog": 0.3})))
        self.assertIn("orlisk is the quicker by 120 ms", verdict.SAY["second_key"](data))

    def test_an_unknown_placeholder_or_a_lost_place_is_refused(self):
        data = run_data({}, {})
        with self.assertRaisesRegex(ValueError, "unknown placeholder"):
            verdict.render("{{say:nothing}}", data, "", "chart.png", ROOT)
        with self.assertRaisesRegex(ValueError, "no longer holds"):
            verdict.render("{{at:prototypes/orlisk/app/load.cpp:no such text anywhere}}", data, "", "c.png", ROOT)

    def test_code_lines_leave_out_blank_and_comment_lines(self):
        with tempfile.NamedTemporaryFile("w", suffix=".cpp", delete=False) as f:
            f.write("// a comment\n\nint a;  // code\n/* one\n   two */\nint b; /* x */\n/* c */ int d;\n")
        try:
            self.assertEqual(verdict.code_lines(f.name), 3)
        finally:
            os.remove(f.name)


if __name__ == "__main__":
    unittest.main()
