"""Runs the whole comparison once on both programs and one installed peer viewer, with small pictures, and
checks that every figure this machine can measure is in the table, the chart was drawn and the written
comparison was filled in."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
COMPARE = os.path.join(os.path.dirname(HERE), "compare.py")
NUMBER = re.compile(r"^-?\d+(\.\d+)?( \(-?\d+(\.\d+)?–-?\d+(\.\d+)?\))?( ×\d+\.\d\d)?$")
RUNS = re.compile(r"^[01]/1$")
# nsxiv first: it stops at the last picture, so it shows that a viewer is driven by its own keys.
PEERS = ("nsxiv", "feh", "imv-x11")


class SmokeTest(unittest.TestCase):
    def test_both_programs_and_a_peer_get_a_figure_in_every_row(self):
        for name in ("GALVON", "ORLISK"):
            self.assertTrue(os.access(os.environ.get(name, ""), os.X_OK), name + " must name the built program")
        peer = next((p for p in PEERS if shutil.which(p)), None)
        viewers = ["galvon", "orlisk"] + ([peer.replace("-x11", "")] if peer else [])
        with tempfile.TemporaryDirectory() as out:
            done = subprocess.run([sys.executable, COMPARE, "--out", out, "--runs", "1", "--megapixels", "0.5",
                                   "--cpu-seconds", "1", "--timeout", "15", "--viewers", ",".join(viewers)],
                                  capture_output=True, timeout=170)
            self.assertEqual(done.returncode, 0, done.stderr.decode())
            with open(os.path.join(out, "results.md")) as f:
                text = f.read()
            self.assertIn("Faults: none.", text, text)
            tables = [[line.strip("|").split("|") for line in block.splitlines() if line.startswith("| ")]
                      for block in text.split("\n\n")]
            rows, layer_rows = [t for t in tables if t][:2]
            header = [c.strip() for c in rows[0]]
            self.assertEqual(header, ["measure"] + viewers)
            table = {r[0].strip(): [c.strip() for c in r[1:]] for r in rows[1:] if len(r) == len(viewers) + 1}
            self.assertEqual(table.pop("runs without a fault"), ["1/1"] * len(viewers))
            # One row per measure, in this order; the picture sizes in the names follow from --megapixels.
            # A peer is given its folders on the command line: it has its own rows for those, and no dialog.
            expected_rows = [
                (r"start -> window shown \(ms\)", True),
                (r"O -> first picture \(.* JPEG\) \(ms\)", False),
                (r"start -> first picture \(folder on the command line\) \(ms\)", "peer"),
                (r"next picture: .* JPEG \(ms\)", True), (r"next picture: .* 16-bit PNG \(ms\)", True),
                (r"next picture: .* WebP \(ms\)", True), (r"next picture: 320x200 PNG \(ms\)", True),
                (r"two keys while a .* JPEG loads: first key -> first change on screen \(ms\)", True),
                (r"two keys while a .* JPEG loads: second key \(20 ms on\) -> its picture \(ms\)", True),
                (r"two keys while a .* JPEG loads: runs that come to rest on the second key's picture \(runs\)",
                 True),
                (r"holding next 2 s over .* JPEGs: pictures put on screen \(pictures\)", True),
                (r"holding next 2 s: presses the X server delivered \(presses\)", True),
                (r"holding next 2 s: release -> last picture \(ms\)", True),
                (r"holding next 2 s: runs that end on the picture at the final position \(runs\)", True),
                (r"window resize -> .* JPEG re-fitted \(ms\)", True),
                (r"O -> first picture, folder of 10,000 images and 1,000 other entries \(ms\)", False),
                (r"start -> first picture, that folder on the command line \(ms\)", "peer"),
                (r"CPU, idle \(% of a core\)", True), (r"CPU, folder dialog open \(% of a core\)", False),
                (r"peak resident memory \(MiB\)", True), (r"binary size, stripped \(KiB\)", True),
                (r"shared libraries mapped while it runs, besides the binary \(MB\)", True)]
            if not peer:
                expected_rows = [(p, w) for p, w in expected_rows if w != "peer"]
            self.assertEqual(len(table), len(expected_rows), list(table))
            for (pattern, who), (row, cells) in zip(expected_rows, table.items()):
                self.assertRegex(row, "^" + pattern + "$")
                for viewer, cell in zip(viewers, cells):
                    is_peer = viewer not in ("galvon", "orlisk")
                    applies = who is True or (who == "peer") == is_peer
                    if not applies:
                        self.assertEqual(cell, "n/a", (row, viewer))
                    elif row.endswith("(runs)"):
                        self.assertRegex(cell, RUNS, (row, viewer))
                    else:
                        self.assertRegex(cell, NUMBER, (row, viewer))
            self.assertTrue(any(c.endswith("×1.00") for c in table["start -> window shown (ms)"]))
            presses = table["holding next 2 s: presses the X server delivered (presses)"]
            self.assertTrue(all(int(p) > 10 for p in presses), presses)
            layers = {r[0].strip(): [c.strip() for c in r[1:]] for r in layer_rows[1:]}
            for layer in ("core", "imaging", "galvon application part", "galvon toolkit binding",
                          "orlisk application part", "orlisk toolkit binding"):
                self.assertGreater(int(layers[layer][1]), 0, layer)
            for layer in ("core", "imaging", "galvon tests (both parts)", "orlisk tests (both parts)"):
                self.assertGreater(int(layers[layer][2]), 0, layer)
            with open(os.path.join(out, "chart.png"), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
            with open(os.path.join(out, "comparison.md")) as f:
                written = f.read()
            self.assertNotIn("{{", written)
            self.assertIn("![the comparison chart](chart.png)", written)
            self.assertIn("**peak resident memory**: ", written)
            # What is measured once per comparison: every reading made, none refused.
            with open(os.path.join(out, "results.json")) as f:
                data = json.load(f)
            self.assertEqual(sorted(data["footprint"]), sorted(viewers))
            for reading in [data["choices"]] + [data[k][v] for k in ("accessibility", "hidpi", "footprint")
                                                 for v in data[k]]:
                self.assertNotIn("error", reading)
            self.assertIn("01-photo.jpg", data["choices"]["files"])
            self.assertIn("libimgui-dev", data["footprint"]["orlisk"]["licences"])


if __name__ == "__main__":
    unittest.main()
