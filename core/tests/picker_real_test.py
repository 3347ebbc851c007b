"""The folder picker against the real desktop stack under Xvfb: xdg-desktop-portal with its GTK back-end
on a private bus, and the real zenity as the fallback when there is no bus. Keys go to the dialog through
xdotool as a person would press them. Skips, saying why, where the machine lacks these programs."""

import os
import shutil
import subprocess
import time
import unittest
import urllib.parse

from vistrel_portal import REAL_PORTAL, REAL_PORTAL_GTK, PrivateBus, start_real_portal
from vistrel_x import XSession, wait_until

PROBE = os.environ["PICKER_PROBE"]
TITLE = "Pick a folder of images"


def missing(programs, files=()):
    gone = [p for p in programs if shutil.which(p) is None] + [f for f in files if not os.access(f, os.X_OK)]
    return ", ".join(gone)


def type_text(x, text):
    """Types `text` into the focused GTK entry: ASCII through xdotool, other characters through GTK's
    Ctrl+Shift+U hex entry, which xdotool's own typing of them does not match under load."""
    run = ""
    for c in text:
        if ord(c) < 128:
            run += c
            continue
        if run:
            x.run(["xdotool", "type", "--delay", "10", run])
            run = ""
        x.key("ctrl+shift+u")
        x.run(["xdotool", "type", "--delay", "10", "%x" % ord(c)])
        x.key("space")
    if run:
        x.run(["xdotool", "type", "--delay", "10", run])


def visible_windows(x):
    done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ""], env=x.env, capture_output=True)
    return set(done.stdout.split())


def window_name(x, wid):
    done = subprocess.run(["xdotool", "getwindowname", str(wid)], env=x.env, capture_output=True)
    return done.stdout.strip()


def wait_for_dialog(x, before, proc):
    """The first visible, named window that was not there before the request (GTK also maps unnamed
    helper windows), polled every 20 ms."""
    def look():
        if proc.poll() is not None:
            raise AssertionError("the picker ended before a dialog appeared")
        for wid in sorted(int(w) for w in visible_windows(x) - before):
            if window_name(x, wid):
                return wid
        return None

    wid = wait_until(look, timeout=20, interval=0.02)
    if wid is None:
        raise AssertionError("no dialog appeared")
    return wid


def type_folder_and_accept(x, wid, folder):
    x.run(["xdotool", "windowfocus", "--sync", str(wid)])
    # The chooser opens in "Recent", where Enter does nothing; the trailing slash keeps completion from
    # eating the Enter.
    x.key("alt+Home")
    x.key("ctrl+l")
    type_text(x, folder + "/")
    x.key("Return")


def bookmark(x, folder):
    """Adds `folder` (bytes) to GTK's bookmarks in the session's private HOME: the chooser then lists it
    first among its places (Alt+1), which reaches a folder whose name cannot be typed."""
    config = os.path.join(x.env["XDG_CONFIG_HOME"], "gtk-3.0")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "bookmarks"), "wb") as f:
        f.write(b"file://" + urllib.parse.quote_from_bytes(folder).encode() + b"\n")


def open_first_bookmark_and_accept(x, wid, accept_key):
    x.run(["xdotool", "windowfocus", "--sync", str(wid)])
    x.key("alt+1")
    x.key(accept_key)


class Picking:
    """One run of the probe in the X session `x`, with `env` over the session's environment."""

    def __init__(self, x, env):
        self.x = x
        self.result = os.path.join(x.root, "result-%d" % time.monotonic_ns())
        self.before = visible_windows(x)
        self.proc = x.start([PROBE, self.result], env=env)

    def dialog(self):
        return wait_for_dialog(self.x, self.before, self.proc)

    def finish(self, test):
        test.assertEqual(self.x.wait_exit(self.proc, timeout=20), 0)
        test.assertEqual((self.x.output(self.proc), self.x.errors(self.proc)), (b"", b""))
        if not os.path.exists(self.result):
            return None
        with open(self.result, "rb") as f:
            return f.read()


@unittest.skipIf(missing(["Xvfb", "xdotool", "dbus-daemon", "busctl"], [REAL_PORTAL, REAL_PORTAL_GTK]),
                 "the real portal test needs: " + missing(["Xvfb", "xdotool", "dbus-daemon", "busctl"],
                                                          [REAL_PORTAL, REAL_PORTAL_GTK]))
class RealPortalTest(unittest.TestCase):
    def session(self, action, name="a b \u00fc\u20ac".encode()):
        """Opens the portal's chooser with a folder `name` (bytes) made and bookmarked in the session, lets
        `action(x, wid, folder)` act on the dialog, and gives (what the picker gave, the folder)."""
        with XSession() as x, PrivateBus() as bus:
            env = start_real_portal(bus, x.env)
            x.fake_zenity(prints="/from/the/fallback")
            folder = os.path.join(x.root, "pictures").encode() + b"/" + name
            os.makedirs(folder)
            bookmark(x, folder)  # read when the chooser opens
            picking = Picking(x, env)
            action(x, picking.dialog(), folder)
            got = picking.finish(self)
            self.assertEqual(x.zenity_calls(), [], "the fallback ran after a portal answer")
            return got, folder

    def test_pick_a_folder_whose_name_has_a_blank_and_non_ascii_letters(self):
        got, folder = self.session(lambda x, wid, folder: type_folder_and_accept(x, wid, folder.decode()))
        self.assertEqual(got, folder)

    def test_pick_a_folder_whose_name_is_not_utf8(self):
        got, folder = self.session(lambda x, wid, _folder: open_first_bookmark_and_accept(x, wid, "alt+s"),
                                   name=b"caf\xe9 x")
        self.assertEqual(got, folder)

    def test_cancel_button_and_escape_give_nothing(self):
        for keys in (["alt+c"], ["Escape"]):
            with self.subTest(keys=keys):
                def press(x, wid, _folder):
                    x.run(["xdotool", "windowfocus", "--sync", str(wid)])
                    x.key(*keys)

                got, _ = self.session(press)
                self.assertIsNone(got)


@unittest.skipIf(missing(["Xvfb", "xdotool", "zenity"]),
                 "the real zenity test needs: " + missing(["Xvfb", "xdotool", "zenity"]))
class RealZenityTest(unittest.TestCase):
    def test_pick_and_cancel(self):
        with XSession() as x:
            # The session's bus address names a missing socket: the picker falls back to zenity at once.
            folder = os.path.join(x.root, "pictures", "plain \u00e9t\u00e9")
            os.makedirs(folder)
            picking = Picking(x, {})
            type_folder_and_accept(x, picking.dialog(), folder)
            self.assertEqual(picking.finish(self), folder.encode())

            picking = Picking(x, {})
            wid = picking.dialog()
            x.run(["xdotool", "windowfocus", "--sync", str(wid)])
            x.key("Escape")
            self.assertIsNone(picking.finish(self))

    def test_a_folder_whose_name_is_not_utf8_gives_nothing(self):
        with XSession() as x:
            folder = os.path.join(x.root, "pictures").encode() + b"/caf\xe9 x"
            os.makedirs(folder)
            bookmark(x, folder)
            # A wrapper shows what the real zenity printed.
            printed = os.path.join(x.root, "zenity-printed")
            wrapper = os.path.join(x.bin, "zenity")
            with open(wrapper, "w") as f:
                f.write('#!/bin/sh\n/usr/bin/zenity "$@" > "%s"\nstatus=$?\ncat "%s"\nexit $status\n'
                        % (printed, printed))
            os.chmod(wrapper, 0o755)
            picking = Picking(x, {})
            open_first_bookmark_and_accept(x, picking.dialog(), "alt+o")
            self.assertIsNone(picking.finish(self))
            with open(printed, "rb") as f:
                self.assertEqual(f.read(), b"(null)\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
