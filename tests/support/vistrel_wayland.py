"""A private headless Wayland session (sway) for driving the real programs as a person would.

    with WaylandSession(x_display=False) as w:  # x_display=True: an Xvfb on DISPLAY as well; scale=2, ...
        w.fake_zenity(prints=folder)
        proc = w.start([program])
        win = w.find_window("vistrel (Qt spike)")   # a window of the compositor, by its exact title
        w.key("o"); w.wheel(win, down=True)
        w.screenshot(win).pixel(10, 10)
        w.close_window(win)                         # what the compositor's close does: xdg_toplevel.close
        assert w.wait_exit(proc) == 0

sway runs with its headless back-end and software renderer, without Xwayland, one 1600 x 1000 output and
floating windows without borders, so that each window keeps the size its program asks for, and the key
repeat that Xvfb has (REPEAT_DELAY_MS, then REPEAT_RATE a second), which each client runs itself. sway refuses to
run as root: then it runs as nobody, with a private runtime folder (its socket's home) owned by nobody; the
programs still run as the caller and reach its socket. Input comes from one virtual keyboard and one virtual
pointer kept for the whole session (wayland_wire.py); pixels from `grim` (wlr-screencopy), with the pointer
parked in the output's bottom-right corner, away from any window, whenever it is not needed. Everything is
stopped when the `with` block ends, as in XSession, whose programs, folders and fake zenity this reuses.
"""

import glob
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import time

from vistrel_screenshot import parse_ppm
from vistrel_x import XSession, _die_with_parent, wait_until
from wayland_wire import ScreenReader, VirtualInput, repeat_info

__all__ = ["WaylandSession", "sway_available", "wait_until"]

_NOBODY = 65534

# Xvfb's auto-repeat: the first repeat 660 ms after the press, then one every 40 ms.
REPEAT_DELAY_MS = 660
REPEAT_RATE = 25

_IPC_MAGIC = b"i3-ipc"
_IPC_RUN_COMMAND, _IPC_GET_TREE = 0, 4

_CONFIG = """xwayland disable
output HEADLESS-1 mode --custom {width}x{height}@{refresh}Hz position 0 0 scale {scale}
default_border none
default_floating_border none
focus_follows_mouse no
for_window [app_id=".*"] floating enable
input type:keyboard repeat_delay {repeat_delay}
input type:keyboard repeat_rate {repeat_rate}
"""


def sway_available():
    """True when sway, swaymsg and grim are installed."""
    return all(shutil.which(tool) for tool in ("sway", "swaymsg", "grim"))


def _windows(node):
    """Every window of the tree (tiling and floating), depth first."""
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        if child.get("type") in ("con", "floating_con") and child.get("pid"):
            yield child
        yield from _windows(child)


class WaylandSession(XSession):
    def __init__(self, width=1600, height=1000, x_display=False, refresh=60, scale=1):
        # The output's mode is in pixels; windows, the pointer and find_window's rectangles are in logical
        # points, the pixels divided by the scale.
        super().__init__(width // scale, height // scale)
        self.pixels = (width, height)
        self.x_display = x_display
        self._sway = None
        self.input = None
        self.screen = None
        self.swaysock = None
        # sway's runtime folder: the programs' XDG_RUNTIME_DIR too, as in a desktop session.
        self.runtime = os.path.join(self.root, "wayland-runtime")
        os.makedirs(self.runtime)
        os.chmod(self.runtime, 0o700)
        self.config = os.path.join(self.root, "sway.conf")
        with open(self.config, "w") as f:
            f.write(_CONFIG.format(width=width, height=height, refresh=refresh, scale=scale,
                                  repeat_delay=REPEAT_DELAY_MS, repeat_rate=REPEAT_RATE))
        os.chmod(self.config, 0o644)
        self.env["XDG_RUNTIME_DIR"] = self.runtime
        self.env.pop("GDK_BACKEND", None)

    def __enter__(self):
        try:
            if self.x_display:
                self._start_xvfb()
            self._start_sway()
        except BaseException:
            self.close()
            raise
        return self

    def _start_sway(self):
        argv = ["sway", "-c", self.config]
        if os.geteuid() == 0:
            os.chown(self.runtime, _NOBODY, _NOBODY)
            # Changing the user clears the parent-death signal that _die_with_parent set; setpriv sets it
            # again for sway itself.
            argv = ["setpriv", "--reuid=%d" % _NOBODY, "--regid=%d" % _NOBODY, "--clear-groups",
                    "--pdeathsig", "SIGKILL", "--"] + argv
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.runtime,
            "XDG_RUNTIME_DIR": self.runtime,
            "WLR_BACKENDS": "headless",
            "WLR_LIBINPUT_NO_DEVICES": "1",
            "WLR_RENDERER": "pixman",
            "LANG": "C.UTF-8",
        }
        log = open(os.path.join(self.root, "sway.log"), "wb")
        self._sway = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                      start_new_session=True, preexec_fn=_die_with_parent)
        log.close()

        def ready():
            if self._sway.poll() is not None:
                raise RuntimeError("sway ended with status %d:\n%s" % (self._sway.returncode, self.sway_log()))
            sockets = [p for p in glob.glob(os.path.join(self.runtime, "wayland-*")) if not p.endswith(".lock")]
            ipc = glob.glob(os.path.join(self.runtime, "sway-ipc.*.sock"))
            return (sockets[0], ipc[0]) if sockets and ipc else None

        found = wait_until(ready, timeout=20)
        if not found:
            raise RuntimeError("sway did not open its sockets:\n" + self.sway_log())
        socket_path, self.swaysock = found
        self.socket_path = socket_path
        self.env["WAYLAND_DISPLAY"] = os.path.basename(socket_path)
        self.env["SWAYSOCK"] = self.swaysock
        # The Wayland socket exists before sway reads its configuration and creates its output.
        if not wait_until(lambda: self._swaymsg_ok("get_outputs"), timeout=20):
            raise RuntimeError("sway's output did not come up:\n" + self.sway_log())
        self.input = VirtualInput(socket_path, self.width, self.height)
        self.screen = ScreenReader(socket_path)
        self.park_pointer()

    def _swaymsg_ok(self, kind):
        done = subprocess.run(["swaymsg", "-s", self.swaysock, "-r", "-t", kind], capture_output=True,
                              timeout=10)
        if done.returncode != 0:
            return None
        outputs = json.loads(done.stdout)
        return [o for o in outputs if o.get("active")] if kind == "get_outputs" else outputs

    def sway_log(self):
        try:
            with open(os.path.join(self.root, "sway.log"), "rb") as f:
                return f.read().decode(errors="replace")[-4000:]
        except OSError:
            return ""

    def close(self):
        for client in (self.input, self.screen):
            if client:
                try:
                    client.close()
                except OSError:
                    pass
        self.input = self.screen = None
        if self._sway and self._sway.returncode is None:
            # Its process group is sway's own (setpriv executes sway in its place).
            try:
                os.killpg(self._sway.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self._sway.wait()
        self._sway = None
        super().close()

    # -- windows -----------------------------------------------------------------------------------------

    def swaymsg(self, *args):
        """Runs swaymsg against this session's sway and gives its output parsed from JSON."""
        done = subprocess.run(["swaymsg", "-s", self.swaysock, "-r", *args], capture_output=True, timeout=10)
        if done.returncode != 0:
            raise RuntimeError("swaymsg %s failed: %s%s" % (" ".join(args), done.stdout.decode(),
                                                            done.stderr.decode()))
        return json.loads(done.stdout)

    def windows(self):
        """The compositor's windows: each a dict of swaymsg's tree ("id", "name", "app_id", "pid", "rect",
        "shell", "focused", ...)."""
        return list(_windows(self._ipc(_IPC_GET_TREE)[0]))

    def find_window(self, title, timeout=15.0):
        """The compositor's window whose title is exactly `title` once it has its size, polled every 10 ms;
        the dict that windows() gives."""
        def lookup():
            found = [w for w in self.windows() if w.get("name") == title and w["rect"]["width"] > 0]
            return found[-1] if found else None

        window = wait_until(lookup, timeout)
        if window is None:
            raise RuntimeError("no window titled %r appeared on the compositor" % title)
        return window

    def window(self, window):
        """The window's current state in the tree (it moves when it is resized), or None once it is gone."""
        found = [w for w in self.windows() if w["id"] == window["id"]]
        return found[0] if found else None

    def geometry(self, window):
        """(x, y, width, height) of the window on the output."""
        rect = (self.window(window) or window)["rect"]
        return rect["x"], rect["y"], rect["width"], rect["height"]

    def focus(self, window):
        """Gives the window the keyboard focus."""
        self.swaymsg("[con_id=%d]" % window["id"], "focus")

    def close_window(self, window):
        """Asks the window to close as the compositor's own close does (xdg_toplevel.close)."""
        self.swaymsg("[con_id=%d]" % window["id"], "kill")

    def resize(self, window, width, height):
        """Asks the window to take the size (width, height), as a user's resize does; gives the
        time.monotonic() at which sway had handled the request and asked the program for the new size."""
        return self.command("[con_id=%d] resize set width %d px height %d px" % (window["id"], width, height))

    def command(self, text):
        """Runs one sway command over its IPC socket, without a swaymsg process; gives the time.monotonic()
        of sway's reply. A command that sway refuses raises RuntimeError."""
        results, answered = self._ipc(_IPC_RUN_COMMAND, text)
        failed = [r.get("error", "failed") for r in results if not r.get("success")]
        if failed:
            raise RuntimeError("sway refused %r: %s" % (text, "; ".join(failed)))
        return answered

    def _ipc(self, kind, text=""):
        """One request of sway's IPC protocol: its reply parsed from JSON, and the time.monotonic() at which
        the reply had come."""
        payload = text.encode()
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as ipc:
            ipc.settimeout(10)
            ipc.connect(self.swaysock)
            ipc.sendall(_IPC_MAGIC + struct.pack("<II", len(payload), kind) + payload)
            reply = b""
            while len(reply) < 14 or len(reply) < 14 + struct.unpack_from("<I", reply, 6)[0]:
                chunk = ipc.recv(1 << 20)
                if not chunk:
                    raise RuntimeError("sway closed its IPC socket")
                reply += chunk
            answered = time.monotonic()
        return json.loads(reply[14:]), answered

    # -- input -------------------------------------------------------------------------------------------

    def key(self, *keys):
        """Presses and releases each key in turn ("l", "shift+l", "ctrl+q", "Right")."""
        for k in keys:
            self.input.tap(k)

    def tap(self, key):
        return self.input.tap(key)

    def key_down(self, key):
        """Presses the key and leaves it down (each client repeats it itself, at the compositor's repeat
        rate); gives the time.monotonic() at which the compositor had taken the press."""
        return self.input.key_down(key)

    def key_up(self, key):
        return self.input.key_up(key)

    def repeat_rate(self):
        """(delay before the first repeat, interval between repeats) in seconds, as the compositor tells its
        clients' keyboards."""
        rate = repeat_info(self.socket_path)
        if rate is None:
            raise RuntimeError("the compositor tells its clients no key repeat")
        return rate

    def park_pointer(self):
        """Moves the pointer to the output's bottom-right corner, where no window of a test lies and where
        the cursor that the compositor draws into screenshots is out of the way."""
        self.input.move(self.width - 1, self.height - 1)

    def move_pointer(self, window, x, y):
        wx, wy, _, _ = self.geometry(window)
        self.input.move(wx + x, wy + y)

    def wheel(self, window, down=True, clicks=1):
        """Turns the wheel by `clicks` notches over the middle of the window, then parks the pointer."""
        _, _, w, h = self.geometry(window)
        self.move_pointer(window, w // 2, h // 2)
        self.input.wheel(down=down, notches=clicks)
        self.park_pointer()

    def click(self, window, x, y):
        self.move_pointer(window, x, y)
        self.input.click()
        self.park_pointer()

    # -- pixels ------------------------------------------------------------------------------------------

    def screenshot(self, window, x=0, y=0, width=None, height=None):
        """The window's pixels as they are on the output now (or those of a rectangle inside it)."""
        wx, wy, w, h = self.geometry(window)
        region = "%d,%d %dx%d" % (wx + x, wy + y, width or w - x, height or h - y)
        return parse_ppm(self.run(["grim", "-t", "ppm", "-g", region, "-"]))

    def _read_pixels(self, window, x, y, width, height):
        """For read_pixel: read without starting a process, in about one refresh period of the output; the
        window's place is the one it had when it was found (call window() after moving or resizing it)."""
        rect = window["rect"]
        rows = self.screen.read(rect["x"] + x, rect["y"] + y, width, height)
        return [p for row in rows for p in row] if rows else None
