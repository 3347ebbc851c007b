"""The folder picker against a scripted portal on a private bus: what the request carries, and what every
kind of answer gives. A test `zenity` on a private PATH shows whether the fallback ran."""

import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

from vistrel_portal import PORTAL_NAME, PrivateBus

PROBE = os.environ["PICKER_PROBE"]
PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "picker_portal_peer.py")
FALLBACK_FOLDER = b"/from/the/fallback"


class Case:
    """One run of the probe against a scripted portal."""

    def __init__(self, script, during=None, env=None):
        self.script = script
        self.extra_env = env or {}
        self.during = during  # called with the bus once the caller has read the OpenFile reply ("hold")

    def run(self):
        with tempfile.TemporaryDirectory(prefix="vistrel-picker-") as tmp, PrivateBus() as bus:
            bin_dir = os.path.join(tmp, "bin")
            os.mkdir(bin_dir)
            zenity_log = os.path.join(tmp, "zenity-ran")
            with open(os.path.join(bin_dir, "zenity"), "w") as f:
                f.write("#!/bin/sh\n: > '%s'\nprintf '%%s\\n' '%s'\n" % (zenity_log, FALLBACK_FOLDER.decode()))
            os.chmod(os.path.join(bin_dir, "zenity"), 0o755)
            record = os.path.join(tmp, "record")
            env = dict(os.environ, **bus.env())
            env["PATH"] = bin_dir + ":/usr/bin:/bin"
            env.update(self.extra_env)
            peer = bus.start([sys.executable, PEER, record, json.dumps(self.script)], env,
                             stderr=None)
            bus.wait_for_name(PORTAL_NAME, proc=peer)
            result_file = os.path.join(tmp, "result")
            started = time.monotonic()
            probe = bus.start([PROBE, result_file], env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            if self.during:
                deadline = time.monotonic() + 10
                while not os.path.exists(record + ".replied") and time.monotonic() < deadline:
                    time.sleep(0.01)
                self.during(bus)
            self.stdout, self.stderr = probe.communicate(timeout=20)
            self.seconds = time.monotonic() - started
            self.status = probe.returncode
            self.folder = None
            if os.path.exists(result_file):
                with open(result_file, "rb") as f:
                    self.folder = f.read()
            self.fallback_ran = os.path.exists(zenity_log)
            self.calls = []
            if os.path.exists(record):
                with open(record) as f:
                    self.calls = [json.loads(line) for line in f]
        return self


class PortalRequestTest(unittest.TestCase):
    def test_open_file_carries_exactly_the_folder_request(self):
        case = Case({"mode": "respond", "code": 0, "uris": ["file:///srv/pics"]}).run()
        # The answer came as a broadcast on the computed request path: the match was in place.
        self.assertEqual(case.folder, b"/srv/pics")
        self.assertEqual(len(case.calls), 1)
        call = case.calls[0]
        self.assertEqual(call["parent_window"], "")
        self.assertEqual(call["title"], "Pick a folder of images")
        options = call["options"]
        self.assertEqual(sorted(options), ["directory", "filters", "handle_token", "multiple"])
        self.assertEqual(options["multiple"], ["b", False])
        self.assertEqual(options["directory"], ["b", True])
        self.assertEqual(options["filters"][0], "a(sa(us))")
        self.assertEqual(call["filters_length"], 0)
        self.assertEqual(options["handle_token"][0], "s")
        self.assertRegex(options["handle_token"][1], r"^[A-Za-z0-9_]+$")

    def test_each_request_has_a_fresh_token(self):
        first = Case({"mode": "respond", "code": 1}).run().calls[0]["options"]["handle_token"][1]
        second = Case({"mode": "respond", "code": 1}).run().calls[0]["options"]["handle_token"][1]
        self.assertNotEqual(first, second)


class PortalAnswerTest(unittest.TestCase):
    def check(self, script, folder, fallback=False, open_file_calls=1):
        case = Case(script).run()
        self.assertEqual((case.status, case.stdout, case.stderr), (0, b"", b""), script)
        self.assertEqual(case.folder, folder, script)
        self.assertEqual(case.fallback_ran, fallback, script)
        self.assertEqual(len(case.calls), open_file_calls, script)
        return case

    def test_answers(self):
        table = [
            # (code, uris, folder)
            (0, ["file:///srv/a%20b%25c%20%C3%BC%E2%82%AC"], "/srv/a b%c \u00fc\u20ac".encode()),
            (0, ["file:///srv/caf%E9%20x"], b"/srv/caf\xe9 x"),
            (0, ["file://localhost/srv/pics", "file:///second"], b"/srv/pics"),
            (0, ["file://elsewhere/srv/pics"], None),
            (0, ["file:relative/pics"], None),
            (0, ["file:///srv/50%"], None),
            (0, [], None),
            (1, ["file:///srv/pics"], None),
            (2, [], None),
        ]
        for code, uris, folder in table:
            with self.subTest(code=code, uris=uris):
                self.check({"mode": "respond", "code": code, "uris": uris}, folder)

    def test_a_unicast_answer_from_the_portal_counts(self):
        self.check({"mode": "respond", "code": 0, "uris": ["file:///srv/pics"], "unicast": True}, b"/srv/pics")

    def test_answers_on_other_paths_or_from_other_senders_are_ignored(self):
        self.check({"mode": "respond", "code": 0, "uris": ["file:///srv/pics"], "decoys": True}, b"/srv/pics")

    def test_an_unusable_portal_falls_back(self):
        for mode, calls in [("error", 1), ("uris_not_strings", 1), ("bad_signature", 1), ("no_file_chooser", 0)]:
            with self.subTest(mode=mode):
                self.check({"mode": mode}, FALLBACK_FOLDER, fallback=True, open_file_calls=calls)

    def test_a_portal_that_leaves_without_answering_ends_the_wait(self):
        case = self.check({"mode": "leave"}, None)
        self.assertLess(case.seconds, 10)

    def test_a_slow_reply_to_open_file_is_waited_for(self):
        # sd-bus takes its default call timeout from SYSTEMD_BUS_TIMEOUT: the reply must not be bound by it.
        case = Case({"mode": "respond", "code": 0, "uris": ["file:///srv/pics"], "reply_delay_ms": 2500},
                    env={"SYSTEMD_BUS_TIMEOUT": "1"}).run()
        self.assertEqual((case.folder, case.fallback_ran), (b"/srv/pics", False))

    def test_a_bus_that_goes_away_during_the_dialog_ends_the_wait(self):
        case = Case({"mode": "hold"}, during=lambda bus: bus.stop_daemon()).run()
        self.assertEqual((case.status, case.stdout, case.stderr, case.folder), (0, b"", b"", None))
        self.assertFalse(case.fallback_ran)
        self.assertLess(case.seconds, 10)


if __name__ == "__main__":
    unittest.main(verbosity=2)
