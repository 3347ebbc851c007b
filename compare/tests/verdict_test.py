"""The written comparison: every placeholder of the template is filled from the tree and a run's figures,
and every statement, the conclusions included, follows the figures of the runs it is given: two result
sets shaped as results.json, one where galvon leads and one where it does not, give two verdicts."""

import dataclasses
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import drive  # noqa: E402
import findings  # noqa: E402
import pictures as pics  # noqa: E402
import report  # noqa: E402
import verdict  # noqa: E402

PROGRAM = drive.Viewer(name="program", binary="x", next_key="l", quit_key="q")


def run(**fields):
    """One run as results.json holds it; unset figures as a run of the busy session leaves them."""
    base = dict(window_ms=50.0, first_ms=150.0, steps=[("jpeg", 150.0), ("small_png", 4.0)], peak_rss_kib=150 * 1024,
                busy_first_ms=20.0, busy_first_change="status", busy_second_ms=300.0, busy_final_right=True,
                hold_presses=35, hold_seconds=2.0, hold_shown=9, hold_last_ms=100.0, hold_final_right=True,
                resize_ms=10.0, large_ms=60.0, cpu_idle=[0.0], cpu_dialog=[0.0])
    base.update(fields)
    return drive.RunResult(**base)


def results(galvon, orlisk, choices=None):
    """A result set shaped as results.json from lists of RunResult for each program."""
    names = ["galvon", "orlisk"]
    runs = {"galvon": galvon, "orlisk": orlisk}
    figures = {n: report.aggregate(PROGRAM, runs[n], 400 * 1024) for n in names}
    data = {"names": names, "pictures": [p.as_dict() for p in pics.plan(24)],
            "runs": {n: [dataclasses.asdict(r) for r in runs[n]] for n in names},
            "figures": figures, "counts": {n: (len(runs[n]), len(runs[n])) for n in names},
            "date": "2026-01-02 03:04 UTC", "settings": {},
            "machine": {"processor": "a processor", "cores": 4, "load_before": 1.0, "load_after": 2.0,
                        "commit": "abc1234"}}
    if choices:
        data["choices"] = choices
    return data


def shares(galvon_ms, orlisk_ms):
    """What choice_shares prints, for the photo only: each path at a fixed time."""
    def path(ms, size):
        return {"bytes": size, "ms": [ms] * 3}
    return {"settings": {"galvon_fit": [1008, 723], "orlisk_fit": [1200, 740]},
            "files": {"01-photo.jpg": {"galvon": path(galvon_ms, 5_400_000), "galvon_whole": path(galvon_ms + 15, 0),
                                       "orlisk": path(orlisk_ms, 96_000_000), "orlisk_fitted": path(galvon_ms, 0),
                                       "exif": path(0.002, 0)}},
            "alpha_picture": {"copy": path(6, 0), "premultiply_plain": path(46, 0), "premultiply_srgb": path(18, 0),
                              "turn_whole": path(34, 0), "turn_fitted": path(0.7, 0)}}


# galvon answers a key at once with its status, ends on the right picture after a held key, steps faster;
# orlisk shows nothing until its picture, and loses presses.
GALVON_LEADS = results(
    [run(busy_first_ms=15.0 + i, window_ms=40.0 + i, steps=[("jpeg", 120.0 + i)], peak_rss_kib=(120 + i) * 1024)
     for i in range(10)],
    [run(busy_first_ms=300.0 + 10 * i, busy_first_change="picture", window_ms=250.0 + i, hold_final_right=False,
         hold_shown=9, steps=[("jpeg", 250.0 + i)], peak_rss_kib=(300 + i) * 1024, cpu_dialog=[0.3, 0.4])
     for i in range(10)],
    shares(100.0, 180.0))

# galvon's reaction has two modes (its status first in six runs, its picture first in four) and overlaps
# orlisk's; both end on the right picture half the time; orlisk steps to a photo faster in every run.
GALVON_DOES_NOT = results(
    [run(busy_first_ms=(15.0 + i) if i < 6 else (100.0 + i), busy_first_change="status" if i < 6 else "picture",
         hold_final_right=i % 2 == 0, steps=[("jpeg", 260.0 + i)]) for i in range(10)],
    [run(busy_first_ms=131.0 - 4 * i, busy_first_change="picture", hold_final_right=i % 2 == 1,
         steps=[("jpeg", 200.0 + i)]) for i in range(10)],
    shares(100.0, 110.0))


def section(text, title):
    return text.split(title, 1)[1].split("\n### ", 1)[0].split("\n## ", 1)[0].split("Every row:", 1)[0]


class VerdictTest(unittest.TestCase):
    def render(self, data):
        with open(verdict.TEMPLATE) as f:
            return verdict.render(f.read(), data, "THE TABLE", "chart.png", ROOT)

    def test_the_verdict_follows_a_result_set_where_galvon_leads(self):
        text = self.render(GALVON_LEADS)
        self.assertNotIn("{{", text)
        self.assertIn("Run of 2026-01-02 03:04 UTC on a processor, 4 cores", text)
        top = section(text, "The rows that the designs drive, the most firmly separated first:").strip().splitlines()
        self.assertTrue(top[0].startswith("- **two keys while a 24 MP JPEG loads: first key -> first change on "
                                          "screen**: sooner for galvon in every run (galvon 15–24 ms, orlisk "
                                          "300–390 ms)"), top[0])
        self.assertIn("galvon's first change was its status line in every run; orlisk's was the picture itself",
                      top[0])
        rows = text.split("Every row:", 1)[1].split("###", 1)[0]
        self.assertIn("**holding next 2 s: runs that end on the picture at the final position**: galvon in 10 of 10 "
                      "runs, orlisk in 0 of 10: in the 10 runs where orlisk ended elsewhere it put 9 pictures on "
                      "screen for 35 presses", rows)
        self.assertIn("**next picture: 24 MP JPEG**: quicker for galvon in every run (galvon 120–129 ms, orlisk "
                      "250–259 ms)", rows)
        self.assertIn("**CPU, folder dialog open**: less for galvon in every second sampled", rows)
        user = section(text, "### For a user")
        self.assertIn("the first sign that a key was taken is sooner in galvon in every run", user)
        self.assertIn("galvon comes to rest on the picture that the presses lead to in 10 of 10 runs, orlisk in 0 "
                      "of 10", user)
        team = section(text, "### For a team choosing a design")
        self.assertIn("The reaction during a load is the designs' difference", team)
        self.assertIn("A held key is where the input models part", team)
        self.assertIn("With the folder dialog open galvon uses no CPU at all", team)
        # The photo step is 130 ms apart, the decode paths 80 ms of it.
        self.assertIn("Of the step to a photo, where galvon is ahead by 130 ms in the medians (row “next picture: "
                      "24 MP JPEG”), the two decode paths account for 80 ms (about 62 %)", team)

    def test_the_verdict_follows_a_result_set_where_galvon_does_not_lead(self):
        text = self.render(GALVON_DOES_NOT)
        self.assertNotIn("{{", text)
        rows = text.split("Every row:", 1)[1].split("###", 1)[0]
        reaction = next(line for line in rows.splitlines() if "first change on screen**" in line)
        self.assertIn("no order that holds in every run (galvon 15–109 ms, orlisk 95–131 ms); galvon lower in 7 of "
                      "10 pairs, orlisk in 3", reaction)
        self.assertIn("galvon's is bimodal: 6 runs at 15–20 ms, 4 at 106–109 ms", reaction)
        self.assertIn("galvon's two modes are those two kinds of first change: its 6 fast runs changed the status "
                      "line first, its 4 slow ones the picture", reaction)
        self.assertNotIn("sooner for galvon", reaction)
        self.assertIn("**next picture: 24 MP JPEG**: quicker for orlisk in every run", rows)
        self.assertIn("galvon in 5 of 10 runs, orlisk in 5 of 10 (the same share)", rows)
        # The rows the designs drive: none separates the programs in every run but the CPU of the dialog.
        top = section(text, "The rows that the designs drive, the most firmly separated first:")
        self.assertNotIn("first change on screen", top)
        user = section(text, "### For a user")
        self.assertIn("the first sign that a key was taken follows no order that holds in every run", user)
        self.assertIn("Stepping to the next photo is quicker in orlisk in every run", user)
        team = section(text, "### For a team choosing a design")
        self.assertIn("does not single out the message-driven design", team)
        self.assertNotIn("The reaction during a load is the designs' difference", team)
        self.assertIn("After a held key both end on the right picture equally often (5 of 10 runs)", team)
        self.assertIn("On the step to a photo orlisk is ahead by 60 ms in the medians", team)
        self.assertIn("although its decode path alone is the slower by 10 ms", team)

    def test_a_row_not_measured_is_named_and_claims_nothing(self):
        data = results([run(busy_first_ms=None, busy_second_ms=None)] * 3, [run()] * 3)
        rows = self.render(data).split("Every row:", 1)[1].split("###", 1)[0]
        self.assertNotIn("first change on screen**:", rows)
        missing = next(line for line in rows.splitlines() if line.startswith("- Not measured for both programs"))
        self.assertIn("two keys while a 24 MP JPEG loads: first key -> first change on screen;", missing)
        self.assertIn("two keys while a 24 MP JPEG loads: second key (20 ms on) -> its picture;", missing)
        self.assertIn("not measured in this run", section(self.render(data), "## Design apart from choices"))

    def test_an_unknown_placeholder_or_a_lost_place_is_refused(self):
        with self.assertRaisesRegex(ValueError, "unknown placeholder"):
            verdict.render("{{say:nothing}}", GALVON_LEADS, "", "chart.png", ROOT)
        with self.assertRaisesRegex(ValueError, "no longer holds"):
            verdict.render("{{at:prototypes/orlisk/app/load.cpp:no such text anywhere}}", GALVON_LEADS, "", "c.png",
                           ROOT)


class FindingsTest(unittest.TestCase):
    def test_rows_are_classed_by_what_holds_in_every_run(self):
        cases = [
            # galvon's runs, orlisk's runs, the class, the one lower
            ([10, 11, 12], [20, 21, 22], "separated", "galvon"),
            ([30, 31], [20, 21], "separated", "orlisk"),
            ([10, 25, 12], [20, 30, 15], "paired", "galvon"),
            ([100, 104, 110], [102, 103, 109], "same", None),
            ([10, 50, 12], [20, 30, 40], "mixed", None),
            ([], [20], "missing", None),
        ]
        for a, b, kind, better in cases:
            data = {"runs": {"galvon": [{"window_ms": v} for v in a], "orlisk": [{"window_ms": v} for v in b]}}
            f = findings.compare(data, "window_ms", "start", "ms")
            self.assertEqual((f.kind, f.better), (kind, better), (a, b))

    def test_two_modes_need_two_groups_far_apart(self):
        self.assertEqual(findings.modes([22, 24, 100, 104, 105, 107], "ms"), ([22, 24], [100, 104, 105, 107]))
        for values in ([22, 100, 104, 105], [100, 101, 103, 104], [10, 20, 30, 40, 50], [1, 2, 3]):
            self.assertIsNone(findings.modes(values, "ms"), values)


if __name__ == "__main__":
    unittest.main()
