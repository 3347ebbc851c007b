"""Checks the X-session harness itself against a real X client (xmessage), so that a broken harness fails
here rather than inside every program's test."""

import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vistrel_x import XSession, wait_until  # noqa: E402


class HarnessTest(unittest.TestCase):
    def test_session_gives_a_display_and_a_fake_zenity(self):
        with XSession() as x:
            self.assertTrue(x.display.startswith(":"))
            info = x.run(["xdpyinfo"]).decode()
            self.assertIn("dimensions:    1600x1000 pixels", info)
            x.fake_zenity(prints="/some/folder", exit_code=0)
            proc = x.start(["zenity", "--no-markup", "--file-selection", "--directory"])
            self.assertEqual(x.wait_exit(proc), 0)
            self.assertEqual(x.output(proc), b"/some/folder\n")
            self.assertEqual(x.zenity_calls(), ["--no-markup", "--file-selection", "--directory"])
            root = x.root
        self.assertFalse(os.path.exists(root))

    def test_no_session_bus_is_reachable(self):
        with XSession() as x:
            address = x.env["DBUS_SESSION_BUS_ADDRESS"]
            self.assertTrue(address.startswith("unix:path="))
            self.assertFalse(os.path.exists(address[len("unix:path="):]))

    def test_window_lookup_close_and_screenshot(self):
        with XSession(width=640, height=400) as x:
            shot = x.screenshot("root")
            self.assertEqual((shot.width, shot.height), (640, 400))
            self.assertEqual(len(shot.rgb), 640 * 400 * 3)
            proc = x.start(["xmessage", "-title", "harness (probe)", "-bg", "#102030", "hello"])
            wid = x.find_window("harness (probe)")
            x.focus(wid)
            _, _, w, h = x.geometry(wid)
            self.assertGreater(w, 10)
            self.assertIsNotNone(x.wait_pixel(wid, 1, 1, (0x10, 0x20, 0x30)))
            x.close_window(wid)
            self.assertIsNotNone(x.wait_exit(proc))

    def test_fast_pixel_reads_and_key_taps(self):
        with XSession(width=640, height=400) as x:
            proc = x.start(["xmessage", "-title", "harness (keys)", "-bg", "#c08040", "-default", "okay",
                            "hello"])
            wid = x.find_window("harness (keys)")
            x.focus(wid)
            self.assertTrue(wait_until(lambda: x.read_pixel(wid, 1, 1) == (0xC0, 0x80, 0x40)))
            self.assertEqual(x.read_pixel(wid, 2, 2, radius=1), (0xC0, 0x80, 0x40))
            before = time.monotonic()
            sent = x.tap("Return")  # activates the default button, which ends xmessage
            self.assertGreaterEqual(sent, before)
            self.assertIsNotNone(x.wait_exit(proc))
            # A window that has gone away reads as None instead of ending this process through Xlib.
            self.assertTrue(wait_until(lambda: x.read_pixel(wid, 1, 1) is None))

    def test_finish_ends_what_a_program_left_behind(self):
        with XSession() as x:
            proc = x.start(["sh", "-c", "sleep 30 & echo $!; exit 3"])
            self.assertEqual(x.finish(proc, timeout=5), 3)
            child = int(x.output(proc))
            self.assertTrue(wait_until(lambda: not _alive(child)))
            hung = x.start(["sleep", "30"])
            self.assertIsNone(x.finish(hung, timeout=0.2))
            self.assertEqual(hung.returncode, -9)

    def test_what_a_session_started_dies_with_a_killed_test(self):
        # A test runner's time limit kills the test process outright; its X server and programs must go too.
        script = ("import os, signal, sys\n"
                  "sys.path.insert(0, %r)\n"
                  "from vistrel_x import XSession\n"
                  "x = XSession().__enter__()\n"
                  "p = x.start(['sleep', '60'])\n"
                  "print(x._xvfb.pid, p.pid, x.root, flush=True)\n"
                  "os.kill(os.getpid(), signal.SIGKILL)\n" % os.path.dirname(os.path.abspath(__file__)))
        done = subprocess.run([sys.executable, "-c", script], capture_output=True, timeout=30)
        self.assertEqual(done.returncode, -9, done.stderr.decode())
        xvfb, program, root = done.stdout.decode().split()
        shutil.rmtree(root, ignore_errors=True)
        for pid in (int(xvfb), int(program)):
            self.assertTrue(wait_until(lambda pid=pid: not _alive(pid)), pid)


def _alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ")[-1][0] != "Z"
    except FileNotFoundError:
        return False


if __name__ == "__main__":
    unittest.main()
