"""The ImageMagick policy the pictures are made under: the system's own, with only its resource limits
raised, so that convert makes a 100-megapixel picture and still refuses what the system refuses."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import pictures as pics  # noqa: E402

# As Debian's file is laid out: an example limit inside the opening comment, limits switched off in
# comments of their own, a comment opened twice and closed once, and rules on coders and paths.
SYSTEM = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE policymap [
  <!ELEMENT policy EMPTY>
  <!ATTLIST policy xmlns CDATA #FIXED '' domain NMTOKEN #REQUIRED>
]>
<!--
  Any large image is cached to disk rather than memory:

    <policy domain="resource" name="area" value="1KP"/>
-->
<policymap>
  <policy domain="resource" name="memory" value="256MiB"/>
  <policy domain="resource" name="map" value="16GiB"/>
  <policy domain="resource" name="width" value="16KP"/>
  <policy domain="resource" name="area" value="128MP"/>
  <policy domain="resource" name="disk" value="50%"/>
  <policy domain="resource" name="file" value="768"/>
  <!-- <policy domain="resource" name="height" value="10KP"/> -->
  <!-- <policy domain="cache" name="shared-secret" value="passphrase" stealth="true"/>
  <!-- <policy domain="resource" name="memory" value="1MiB"/> -->
  <policy domain="coder" rights="none" pattern="PS" />
  <policy domain="path" rights="none" pattern="@*"/>
</policymap>
"""

LIMITS = {"memory": "4GiB", "map": "8GiB", "width": "64KP", "height": "64KP", "area": "1GP", "disk": "16GiB"}


class PolicyTextTest(unittest.TestCase):

    def test_only_the_low_limits_change(self):
        made = pics.policy_text(SYSTEM, LIMITS)
        for name, value in [("memory", "4GiB"),    # raised
                            ("map", "16GiB"),      # already higher: kept, never lowered
                            ("width", "64KP"),     # raised
                            ("area", "1GP"),       # raised
                            ("disk", "50%"),       # not a plain figure: kept
                            ("file", "768")]:      # not one of the limits: kept
            self.assertIn('<policy domain="resource" name="%s" value="%s"/>' % (name, value), made, name)
        # Line by line, the only lines that differ are the two raised limits besides width.
        changed = [(a, b) for a, b in zip(SYSTEM.splitlines(), made.splitlines()) if a != b]
        self.assertEqual(len(SYSTEM.splitlines()), len(made.splitlines()))
        self.assertEqual([re.search(r'name="(\w+)"', a).group(1) for a, _ in changed], ["memory", "width", "area"])

    def test_comments_are_kept_word_for_word_and_no_limit_is_added(self):
        made = pics.policy_text(SYSTEM, LIMITS)
        for comment in re.findall(r"<!--.*?-->", SYSTEM, flags=re.DOTALL):
            self.assertIn(comment, made)
        # height is set only inside a comment: adding it could lower ImageMagick's own default.
        self.assertNotIn('name="height" value="64KP"', made)
        self.assertEqual(made.count("<policy "), SYSTEM.count("<policy "))


@unittest.skipUnless(os.path.exists(pics.CONVERT) and os.path.exists(pics.SYSTEM_POLICY),
                     "needs Debian's ImageMagick 6")
class ConvertUnderPolicyTest(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="policy-test-")
        self.addCleanup(shutil.rmtree, self.dir)

    def convert(self, env, *args):
        return subprocess.run([pics.CONVERT] + list(args), env=env, capture_output=True, text=True, timeout=60)

    def test_convert_reads_the_raised_limits_and_keeps_the_system_rules(self):
        env = pics.convert_env(os.path.join(self.dir, "imagemagick"))
        listed = self.convert(env, "-list", "resource").stdout
        system = self.convert(dict(os.environ), "-list", "resource").stdout

        def limit(text, name):
            return pics._limit_value(re.search(r"^\s*%s: (\S+)$" % name, text, flags=re.M).group(1))

        for name, key in [("Memory", "memory"), ("Area", "area"), ("Width", "width"), ("Disk", "disk")]:
            self.assertGreaterEqual(limit(listed, name), pics._limit_value(pics.LARGE_LIMITS[key]), name)
            self.assertGreaterEqual(limit(listed, name), limit(system, name), name)
        # A 100-megapixel canvas, which the system limits refuse here ("cache resources exhausted"), is made.
        done = self.convert(env, "-size", "12247x8165", "xc:grey", "-resize", "1x1!", "txt:-")
        self.assertEqual(done.returncode, 0, done.stderr)
        # The system's rules on paths and coders still hold under it.
        note = os.path.join(self.dir, "note.txt")
        with open(note, "w") as f:
            f.write("text\n")
        for source in ("@" + note, "PS:" + note):
            refused = self.convert(env, source, os.path.join(self.dir, "out.png"))
            self.assertNotEqual(refused.returncode, 0, source)
            self.assertIn("security policy", refused.stderr, source)


if __name__ == "__main__":
    unittest.main()
