"""The folder picker's fallback: with no session bus, test programs named `zenity` on a private PATH stand
in for the dialog. Each records how it was started (arguments, descriptors, standard input, signals)."""

import json
import os
import subprocess
import tempfile
import time
import unittest

PROBE = os.environ["PICKER_PROBE"]

# Written as `zenity`: a shell that notes its signal state (Python would change it), then Python,
# which records how it was started and acts out BEHAVIOUR.
FAKE_ZENITY = r"""#!/bin/sh
# Builtins only: while forking a command the shell briefly blocks every signal.
while read -r key value; do
  case $key in SigBlk:|SigIgn:) echo "$key$value" ;; esac
done < /proc/self/status > "RECORD.signals"
exec /usr/bin/python3 -S "PYTHON_PART" "$@"
"""
FAKE_ZENITY_PYTHON = r"""import json, os, sys, time
fds = []
for fd in range(1024):
    try:
        os.fstat(fd)
        fds.append(fd)
    except OSError:
        pass
status = dict(line.split(":", 1) for line in open("RECORD.signals").read().splitlines())
with open("RECORD", "w") as f:
    json.dump({"argv": sys.argv[1:], "fds": fds, "stdin": os.readlink("/proc/self/fd/0"),
               "blocked": int(status["SigBlk"], 16), "ignored": int(status["SigIgn"], 16)}, f)
BEHAVIOUR
"""


def run_probe(behaviour=None, path_has_zenity=True):
    """Runs the probe with no reachable bus; gives (folder bytes or None, record or None, probe run)."""
    with tempfile.TemporaryDirectory(prefix="vistrel-fallback-") as tmp:
        bin_dir = os.path.join(tmp, "bin")
        os.mkdir(bin_dir)
        record = os.path.join(tmp, "record")
        if path_has_zenity:
            python_part = os.path.join(tmp, "zenity.py")
            with open(python_part, "w") as f:
                f.write(FAKE_ZENITY_PYTHON.replace("RECORD", record).replace("BEHAVIOUR", behaviour))
            with open(os.path.join(bin_dir, "zenity"), "w") as f:
                f.write(FAKE_ZENITY.replace("RECORD", record).replace("PYTHON_PART", python_part))
            os.chmod(os.path.join(bin_dir, "zenity"), 0o755)
        env = {"PATH": bin_dir + ":/usr/bin:/bin" if path_has_zenity else bin_dir, "HOME": tmp, "LANG": "C.UTF-8",
               "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(tmp, "no-bus"),
               "XDG_RUNTIME_DIR": tmp}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        result = os.path.join(tmp, "result")
        started = time.monotonic()
        done = subprocess.run([PROBE, result], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=30)
        done.seconds = time.monotonic() - started
        folder = None
        if os.path.exists(result):
            with open(result, "rb") as f:
                folder = f.read()
        rec = None
        if os.path.exists(record):
            with open(record) as f:
                rec = json.load(f)
        return folder, rec, done


class FallbackTest(unittest.TestCase):
    def check(self, behaviour, folder):
        got, record, done = run_probe(behaviour)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""), behaviour)
        self.assertEqual(got, folder, behaviour)
        self.assertIsNotNone(record, behaviour)
        return record, done

    def test_the_dialog_is_started_exactly_so(self):
        record, _ = self.check('sys.stdout.write("/srv/pics\\n")', b"/srv/pics")
        self.assertEqual(record["argv"], ["--no-markup", "--file-selection", "--directory"])
        # The probe holds a descriptor without close-on-exec open: it must not reach the dialog.
        self.assertEqual(record["fds"], [0, 1, 2])
        self.assertEqual(record["stdin"], "/dev/null")
        # The probe blocks SIGUSR1 and ignores SIGPIPE, as GUI programs often do; the dialog gets neither.
        self.assertEqual(record["blocked"], 0)
        self.assertEqual(record["ignored"] & (1 << (13 - 1)), 0)

    def test_outputs_and_exit_statuses(self):
        table = [
            ('sys.stdout.write("/srv/a b \u00fc\u20ac\\n")', "/srv/a b \u00fc\u20ac".encode()),
            ('sys.stdout.write("  /srv/pics \\n\\n"); sys.exit(0)', b"/srv/pics"),
            ("sys.exit(1)", None),
            ('sys.stdout.write("/srv/pics\\n"); sys.exit(1)', b"/srv/pics"),
            ('sys.stdout.buffer.write(b"/srv/caf\\xe9\\n")', None),
            ('sys.stdout.write("(null)\\n")', None),
            ('sys.stdout.write("\\n")', None),
            ("sys.exit(0)", None),
            ("os.kill(os.getpid(), 9)", None),
        ]
        for behaviour, folder in table:
            with self.subTest(behaviour=behaviour):
                self.check(behaviour, folder)

    def test_a_megabyte_on_standard_error_does_not_stall_the_dialog(self):
        # Written before the answer: a reader of standard output alone would never see the folder.
        self.check('sys.stderr.write("warning\\n" * 131072); sys.stderr.flush(); print("/srv/pics")',
                   b"/srv/pics")

    def test_a_background_child_holding_the_pipes_does_not_keep_the_caller_waiting(self):
        behaviour = ('import subprocess; subprocess.Popen(["/usr/bin/sleep", "20"]); '
                     'sys.stdout.write("/srv/pics\\n")')
        _, done = self.check(behaviour, b"/srv/pics")
        self.assertLess(done.seconds, 15)

    def test_no_bus_and_no_zenity_gives_nothing_at_once(self):
        got, record, done = run_probe(path_has_zenity=False)
        self.assertEqual((done.returncode, done.stdout, done.stderr, got, record), (0, b"", b"", None, None))
        self.assertLess(done.seconds, 5)


if __name__ == "__main__":
    unittest.main(verbosity=2)
