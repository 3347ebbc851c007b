"""Run sets taken together: the runs of each viewer follow one another set by set, the summaries are made
again from them, and what the verdict says of the whole holds in each set — a lead that one set shows and
the other reverses is no lead."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import verdict_test as vt  # noqa: E402
import merge  # noqa: E402

VIEWERS = {"galvon": vt.PROGRAM, "orlisk": vt.PROGRAM}


def steps_set(galvon_ms, orlisk_ms, date):
    data = vt.results([vt.run(steps=[("jpeg", galvon_ms + i)]) for i in range(10)],
                      [vt.run(steps=[("jpeg", orlisk_ms + i)]) for i in range(10)])
    data.update(date=date, faults={"galvon": [], "orlisk": []}, seconds=600.0,
                settings_text="10 runs per viewer, 7 key steps per run; took 600 s. Tree abc1234; a processor, 4 "
                              "cores; load average 1.0 before the runs, 2.0 after; software OpenGL under Xvfb.")
    return data


def rows(data):
    """The statements of every row of the comparison written from `data`."""
    with open(vt.verdict.TEMPLATE) as f:
        text = vt.verdict.render(f.read(), data, "THE TABLE", "chart.png", vt.ROOT)
    return text.split("Every row:", 1)[1].split("###", 1)[0]


class MergeTest(unittest.TestCase):

    def test_a_lead_reversed_in_the_second_set_is_no_lead_of_the_whole(self):
        first, second = steps_set(120.0, 250.0, "2026-01-02 03:04 UTC"), steps_set(260.0, 200.0, "2026-01-02 03:20 UTC")
        self.assertIn("**next picture: 24 MP JPEG**: quicker for galvon in every run", rows(first))
        self.assertIn("**next picture: 24 MP JPEG**: quicker for orlisk in every run", rows(second))
        both = merge.merge([first, second], VIEWERS)
        self.assertEqual(both["counts"]["galvon"], (20, 20))
        self.assertEqual([r["steps"][0][1] for r in both["runs"]["galvon"]][9:11], [129.0, 260.0])
        self.assertIn("**next picture: 24 MP JPEG**: no order that holds in every run (galvon 120–269 ms, orlisk "
                      "200–259 ms); galvon lower in 10 of 20 pairs, orlisk in 10", rows(both))
        self.assertTrue(both["settings_text"].startswith("20 runs per viewer"), both["settings_text"])
        self.assertIn("took 1200 s", both["settings_text"])
        self.assertIn("20 runs of each viewer, in 2 sets made one after the other (10 runs from 2026-01-02 03:04 "
                      "UTC, 10 runs from 2026-01-02 03:20 UTC)", vt.verdict.runs_text(both))

    def test_a_lead_kept_in_both_sets_is_kept(self):
        both = merge.merge([steps_set(120.0, 250.0, "a"), steps_set(125.0, 240.0, "b")], VIEWERS)
        self.assertIn("**next picture: 24 MP JPEG**: quicker for galvon in every run (galvon 120–134 ms, orlisk "
                      "240–259 ms)", rows(both))

    def test_medians_about_the_same_in_the_whole_but_not_in_one_set_are_not_the_same(self):
        # Set two's medians are 20 % apart; taken with set one, where they are level, the whole is within 15 %.
        first = vt.results([vt.run(hold_last_ms=150.0 + (-1) ** i * i) for i in range(10)],
                           [vt.run(hold_last_ms=150.0 - (-1) ** i * i) for i in range(10)])
        second = vt.results([vt.run(hold_last_ms=130.0 + (-1) ** i * 30) for i in range(10)],
                            [vt.run(hold_last_ms=156.0 - (-1) ** i * 30) for i in range(10)])
        for d, date in ((first, "a"), (second, "b")):
            d.update(date=date, faults={}, seconds=1.0, settings_text="")
        self.assertIn("**holding next 2 s: release -> last picture**: about the same", rows(first))
        self.assertNotIn("**holding next 2 s: release -> last picture**: about the same", rows(second))
        self.assertIn("**holding next 2 s: release -> last picture**: no order that holds in every run",
                      rows(merge.merge([first, second], VIEWERS)))

    def test_sets_of_other_viewers_pictures_or_trees_are_refused(self):
        base = steps_set(120.0, 250.0, "a")
        for change in ({"names": ["galvon"]}, {"pictures": []}, {"machine": dict(base["machine"], commit="def5678")}):
            with self.subTest(change=list(change)):
                with self.assertRaises(merge.MergeError):
                    merge.merge([base, dict(base, **change)], VIEWERS)


if __name__ == "__main__":
    unittest.main()
