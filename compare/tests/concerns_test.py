"""The concern table by code: every file of both programs (tests aside) is split into ranges, and every
line of it falls in exactly one range of one concern."""

import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
import concerns  # noqa: E402


class ConcernsTest(unittest.TestCase):
    def test_every_file_of_both_programs_is_accounted_once_line_by_line(self):
        files = concerns.program_files(ROOT)
        self.assertEqual(sorted(concerns.MAP), files, "every file under prototypes/galvon and "
                         "prototypes/orlisk but the tests needs exactly one entry in compare/concerns.py")
        self.assertTrue(any(f.startswith("galvon/runtime/") for f in files))
        self.assertFalse(any("/tests/" in f for f in files))
        counted = {p: 0 for p in concerns.PROGRAMS}
        for path in files:
            with open(os.path.join(ROOT, "prototypes", path), encoding="utf-8", errors="replace") as f:
                lines = f.read().splitlines()
            spans = concerns.ranges(ROOT, path, concerns.MAP[path])
            # The ranges tile the file: each starts where the one before ended.
            self.assertEqual(spans[0][0], 1, path)
            for before, after in zip(spans, spans[1:]):
                self.assertEqual(after[0], before[1] + 1, (path, before, after))
            self.assertEqual(spans[-1][1], len(lines), path)
            self.assertTrue(all(s[2] in concerns.ORDER for s in spans), path)
            code = sum(s[3] for s in spans)
            self.assertEqual(code, sum(concerns.code_mask(lines, path.endswith("CMakeLists.txt"))), path)
            counted[path.split("/")[0]] += code
        table, _ = concerns.markdown(ROOT)
        total = table.splitlines()[-1]
        self.assertEqual(total, "| **all of the program** | **%d** | **%d** |" % (counted["galvon"],
                                                                                  counted["orlisk"]))

    def test_a_new_file_or_a_lost_anchor_stops_the_table(self):
        with tempfile.TemporaryDirectory() as root:
            shutil.copytree(os.path.join(ROOT, "prototypes"), os.path.join(root, "prototypes"),
                            ignore=shutil.ignore_patterns("tests"))
            concerns.check(root)
            extra = os.path.join(root, "prototypes", "orlisk", "shell", "zoom.cpp")
            with open(extra, "w") as f:
                f.write("int zoom;\n")
            with self.assertRaisesRegex(ValueError, r"not in the map: orlisk/shell/zoom\.cpp"):
                concerns.check(root)
            os.remove(extra)
            path = os.path.join(root, "prototypes", "galvon", "app", "update.cpp")
            with open(path) as f:
                text = f.read()
            with open(path, "w") as f:
                f.write(text.replace("bool superseded(", "bool older_than_applied("))
            with self.assertRaisesRegex(ValueError, "no longer holds 'bool superseded\\('"):
                concerns.table(root)

    def test_code_lines_leave_out_blank_and_comment_lines(self):
        lines = ["// a comment", "", "int a;  // code", "/* one", "   two */", "int b; /* x */", "/* c */ int d;"]
        self.assertEqual(concerns.code_mask(lines), [False, False, True, False, False, True, True])
        self.assertEqual(concerns.code_mask(["# note", "", "add_library(x)"], cmake=True), [False, False, True])


if __name__ == "__main__":
    unittest.main()
