"""Runs the whole comparison once on both programs, with small pictures, and checks that every figure
this machine can measure is in the table and the chart was drawn."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
COMPARE = os.path.join(os.path.dirname(HERE), "compare.py")
NUMBER = re.compile(r"^\d+(\.\d+)?( \(\d+(\.\d+)?–\d+(\.\d+)?\))?( ×\d+\.\d\d)?$")


class SmokeTest(unittest.TestCase):
    def test_both_programs_get_a_figure_in_every_row(self):
        for name in ("GALVON", "ORLISK"):
            self.assertTrue(os.access(os.environ.get(name, ""), os.X_OK), name + " must name the built program")
        with tempfile.TemporaryDirectory() as out:
            done = subprocess.run([sys.executable, COMPARE, "--out", out, "--runs", "1", "--megapixels", "0.5",
                                   "--cpu-seconds", "1", "--timeout", "15", "--viewers", "galvon,orlisk"],
                                  capture_output=True, timeout=150)
            self.assertEqual(done.returncode, 0, done.stderr.decode())
            with open(os.path.join(out, "results.md")) as f:
                text = f.read()
            self.assertIn("Faults: none.", text, text)
            rows = [line.strip("|").split("|") for line in text.splitlines() if line.startswith("| ")]
            header = [c.strip() for c in rows[0]]
            self.assertEqual(header, ["measure", "galvon", "orlisk"])
            table = {r[0].strip(): [c.strip() for c in r[1:]] for r in rows[1:] if len(r) == 3}
            self.assertEqual(table.pop("runs without a fault"), ["1/1", "1/1"])
            # One row per measure; the picture sizes in the names follow from --megapixels.
            expected_rows = [r"start -> window shown \(ms\)", r"O -> first picture \(.* JPEG\) \(ms\)",
                             r"next picture: .* JPEG \(ms\)", r"next picture: .* 16-bit PNG \(ms\)",
                             r"next picture: .* WebP \(ms\)", r"next picture: 320x200 PNG \(ms\)",
                             r"CPU, idle \(% of a core\)", r"CPU, folder dialog open \(% of a core\)",
                             r"peak resident memory \(MiB\)", r"binary size, stripped \(KiB\)"]
            self.assertEqual(len(table), len(expected_rows), list(table))
            for pattern, row in zip(expected_rows, table):
                self.assertRegex(row, "^" + pattern + "$")
            for row, cells in table.items():
                for cell in cells:
                    self.assertRegex(cell, NUMBER, row)
            self.assertTrue(any(c.endswith("×1.00") for c in table["start -> window shown (ms)"]))
            layers = {r[0].strip(): [c.strip() for c in r[1:]] for r in rows[1:] if len(r) == 4}
            for layer in ("core", "imaging", "galvon application part", "galvon toolkit binding",
                          "orlisk application part", "orlisk toolkit binding"):
                self.assertGreater(int(layers[layer][1]), 0, layer)
            for layer in ("core", "imaging", "galvon tests (both parts)", "orlisk tests (both parts)"):
                self.assertGreater(int(layers[layer][2]), 0, layer)
            with open(os.path.join(out, "chart.png"), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    unittest.main()
