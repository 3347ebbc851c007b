"""The kinds table when the imaging layer does not decode one kind at one size: that row says so, and the
floors of every other row are still measured."""

import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import kinds  # noqa: E402

# Prints step_floors' JSON for a file, or fails as step_floors does on a picture it cannot decode.
STAND_IN = """#!/bin/sh
for last; do :; done
case "$last" in
  *refused*) echo '{"settings": {}, "files": {'; echo "cannot decode $last" >&2; exit 1 ;;
esac
name=$(basename "$last")
printf '{"files": {"%s": {"read_warm": {"failed": false, "ms": [1, 1]}, "galvon_decode": {"failed": false,
"ms": [9, 11]}}}}\\n' "$name"
"""


def viewer_run(steps=None, fault=None):
    return {"steps": steps or [], "peak_kib": 2048 if steps else None, "held_kib": 1024 if steps else None,
            "fault": fault}


class KindsTableTest(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kinds-test-")
        self.addCleanup(shutil.rmtree, self.dir)

    def test_an_undecoded_picture_costs_only_its_own_row(self):
        tool = os.path.join(self.dir, "step_floors")
        with open(tool, "w") as f:
            f.write(STAND_IN)
        os.chmod(tool, 0o755)
        good, refused = os.path.join(self.dir, "1-bmp.bmp"), os.path.join(self.dir, "refused", "1-png16.png")
        floors = kinds.measure_floors(tool, [refused, good], rounds=2)
        self.assertEqual(floors[refused], {"error": "cannot decode 1-png16.png"})
        self.assertEqual(floors[good]["galvon_decode"]["ms"], [9, 11])

        timed_out = "timed out (killed): the first picture was not shown within 30 s"
        data = {"kinds": ["png16", "bmp"], "sizes": [100.0], "steps": 2, "viewers": ["galvon", "orlisk", "feh"],
                "peers": ["feh"], "seconds": 1.0, "load_before": 0.0, "load_after": 0.0, "date": "today",
                "floors": {"png16@100": floors[refused], "bmp@100": floors[good]},
                "results": {"png16@100": {"galvon": viewer_run(fault=timed_out), "orlisk": viewer_run([5, 7]),
                                          "feh": viewer_run(fault=timed_out)},
                            "bmp@100": {"galvon": viewer_run([20, 30]), "orlisk": viewer_run(fault=timed_out),
                                        "feh": viewer_run([40, 40])}}}
        text = kinds.markdown(data)
        steps_table = text.split("## Peak memory")[0]
        rows = {line.split(" | ")[0]: line.split(" | ") for line in steps_table.splitlines() if line.startswith("| ")}
        # The program that showed nothing of the undecoded picture; a program that did show it, and a peer
        # that faulted, are reported as they were seen.
        self.assertEqual(rows["| PNG 16-bit RGB"][2:5], ["not decoded", "6.0 (5.0–7.0)", "fault"])
        # The other row keeps its floor (read 1 + decode 10) and its fault.
        self.assertEqual(rows["| BMP 24-bit"][2:7], ["25 (20–30)", "fault", "40 (40–40)", "11", "2.27"])
        self.assertIn("Not decoded by the imaging layer", text)
        self.assertIn("PNG 16-bit RGB at 100 MP (cannot decode 1-png16.png)", text)
        self.assertNotIn("Floors not measured", text)


if __name__ == "__main__":
    unittest.main()
