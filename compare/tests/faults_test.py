"""A viewer that hangs and one that crashes are reported in the table, and nothing they started outlives
the comparison."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
COMPARE = os.path.join(os.path.dirname(HERE), "compare.py")


def _processes_with(marker):
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if marker.encode() in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


class FaultsTest(unittest.TestCase):
    def test_hang_and_crash_are_reported_and_stopped(self):
        with tempfile.TemporaryDirectory() as tmp:
            marker = "compare-fault-%d" % os.getpid()
            # Shows galvon's window in its empty colour but never a picture; leaves a child behind too.
            hang = os.path.join(tmp, "hang")
            with open(hang, "w") as f:
                f.write('#!/bin/sh\nsleep 300 %s &\nexec xmessage -title "vistrel (Qt spike)" -bg "#202225" '
                        '-geometry 1024x768 %s\n' % (marker, marker))
            crash = os.path.join(tmp, "crash")
            with open(crash, "w") as f:
                f.write("#!/bin/sh\nkill -SEGV $$\n")
            for path in (hang, crash):
                os.chmod(path, 0o755)
            out = os.path.join(tmp, "out")
            env = dict(os.environ, GALVON=hang, ORLISK=crash)
            done = subprocess.run([sys.executable, COMPARE, "--out", out, "--runs", "3", "--megapixels", "0.05",
                                   "--timeout", "2", "--cpu-seconds", "0", "--viewers", "galvon,orlisk"],
                                  env=env, capture_output=True, timeout=100)
            self.assertEqual(done.returncode, 0, done.stderr.decode())
            with open(os.path.join(out, "results.md")) as f:
                table = f.read()
            self.assertIn("| runs without a fault | 0/3 | 0/3 |", table)
            with open(os.path.join(out, "results.json")) as f:
                faults = json.load(f)["faults"]
            hung = "timed out (killed): the first picture was not shown within 2 s (the probe showed rgb(32, 34, 37))"
            self.assertEqual(faults["galvon"], ["run 1: " + hung, "run 2: " + hung,
                                                "runs 3 to 3 not started after 2 faults"])
            self.assertEqual(faults["orlisk"][:2], ["run 1: crashed (SIGSEGV)", "run 2: crashed (SIGSEGV)"])
            self.assertIn("- galvon: run 1: timed out (killed)", table)
            # The hung window was found and timed before the fault, so its row holds a number.
            self.assertRegex(table, r"\| start -> window shown \(ms\) \| \d+ .*\| — \|")
            self.assertEqual(_processes_with(marker), [])


if __name__ == "__main__":
    unittest.main()
