"""A private X session for driving the real programs as a person would.

    with XSession() as x:
        x.fake_zenity(prints=folder)            # the folder picker's fallback answers with `folder`
        proc = x.start([program])
        wid = x.find_window("vistrel (Qt spike)")
        x.focus(wid)
        x.key("o"); x.wheel(down=True)
        shot = x.screenshot(wid); shot.pixel(10, 10)
        x.close_window(wid)                     # what a window manager sends: WM_DELETE_WINDOW
        assert x.wait_exit(proc) == 0

Each session has its own Xvfb (which picks a free display number itself through -displayfd), its own HOME
and XDG folders, a session-bus address that points at a missing socket (so nothing finds or starts a bus),
and a private bin folder first on PATH. Everything it started is stopped when the `with` block ends,
whatever happened inside it. Only the standard library, Xvfb, xdotool, ImageMagick's `import`, libX11 and
libXtst (through ctypes) are used.

For timing from outside a program, `tap(key)` sends a key through XTEST and gives the moment it was sent,
and `read_pixel(wid, x, y)` reads a few pixels from the screen in well under a millisecond (the screenshot
code lives in vistrel_screenshot), so a test can
poll for a change of colour far more finely than screenshots allow:

        t0 = x.tap("l")
        wait_until(lambda: x.read_pixel(wid, 500, 380) == (200, 40, 40), interval=0.002)
        latency = time.monotonic() - t0
"""

import ctypes
import os
import shutil
import signal
import subprocess
import tempfile
import time

import vistrel_screenshot
import vistrel_xlib
from vistrel_screenshot import Screenshot

__all__ = ["XSession", "Screenshot", "wait_until", "start_reporting"]


_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    # Runs in the child between fork and exec: the kernel kills it when the test process dies, even by
    # SIGKILL (as a test runner's time limit does), where no `with` block gets the chance to stop it.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def wait_until(predicate, timeout=10.0, interval=0.01):
    """Calls predicate until it gives a true value, and gives that value; None after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


def status_kb(pid, field):
    """A kB field of /proc/PID/status (VmHWM, VmRSS, ...), or None when the process has no such line."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return None


def start_reporting(make_argv):
    """Starts a daemon that writes one line to a descriptor it is given once it is ready (Xvfb's -displayfd,
    dbus-daemon's --print-address), in its own process group and ending with this process. `make_argv`
    takes the descriptor number. Gives (process, the line without surrounding white space)."""
    read_end, write_end = os.pipe()
    argv = make_argv(write_end)
    try:
        proc = subprocess.Popen(argv, pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True,
                                preexec_fn=_die_with_parent)
    finally:
        os.close(write_end)
    line = b""
    with os.fdopen(read_end, "rb") as f:
        while not line.endswith(b"\n"):
            chunk = f.read(1)
            if not chunk:
                proc.kill()
                proc.wait()
                raise RuntimeError("%s did not start" % argv[0])
            line += chunk
    return proc, line.decode().strip()


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


_X_ERROR_HANDLER_TYPE = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


@_X_ERROR_HANDLER_TYPE
def _ignore_x_error(_display, _event):
    # Xlib's default handler ends the whole process on any protocol error, such as asking about a window
    # that its program has just destroyed by crashing; a request that failed gives a null result instead.
    return 0


class _Xlib:
    """One client connection of the session's own, for requests that must be quick: no process is started
    per call. Protocol errors are ignored process-wide once the first connection is opened."""

    _error_handler_set = False

    def __init__(self, display):
        self.x11, self.xtst = vistrel_xlib.load()
        x = self.x11
        x.XSetErrorHandler.restype = ctypes.c_void_p
        x.XSetErrorHandler.argtypes = [_X_ERROR_HANDLER_TYPE]
        vistrel_screenshot.declare(x)
        if not _Xlib._error_handler_set:
            x.XSetErrorHandler(_ignore_x_error)
            _Xlib._error_handler_set = True
        self.dpy = vistrel_xlib.open_display(x, display)
        self.root = x.XDefaultRootWindow(self.dpy)

    def close(self):
        if self.dpy:
            self.x11.XCloseDisplay(self.dpy)
            self.dpy = None

    def read_pixels(self, wid, x, y, width, height):
        return vistrel_screenshot.read_pixels(self.x11, self.dpy, self.root, wid, x, y, width, height)

    def tap(self, key):
        code = vistrel_xlib.keycode(self.x11, self.dpy, key)
        sent = time.monotonic()
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        self.x11.XSync(self.dpy, 0)
        return sent


class XSession:
    def __init__(self, width=1600, height=1000):
        self.width, self.height = width, height
        self._procs = []
        self._xvfb = None
        self._xlib = None
        self.root = tempfile.mkdtemp(prefix="vistrel-x-")
        os.chmod(self.root, 0o755)
        self.bin = os.path.join(self.root, "bin")
        self.home = os.path.join(self.root, "home")
        runtime = os.path.join(self.root, "runtime")
        for d in (self.bin, self.home, runtime):
            os.makedirs(d)
        os.chmod(runtime, 0o700)
        self.display = None
        self.env = {
            "PATH": self.bin + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_RUNTIME_DIR": runtime,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.root, "no-bus"),
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
            "GSETTINGS_BACKEND": "memory",
            "LIBGL_ALWAYS_SOFTWARE": "1",
        }
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"):
            if name in os.environ:
                self.env[name] = os.environ[name]

    # -- the session ---------------------------------------------------------------------------------------

    def __enter__(self):
        try:
            self._start_xvfb()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _start_xvfb(self):
        self._xvfb, number = start_reporting(
            lambda fd: ["Xvfb", "-displayfd", str(fd), "-screen", "0", "%dx%dx24" % (self.width, self.height),
                        "-nolisten", "tcp", "-noreset"])
        self.display = ":" + number
        self.env["DISPLAY"] = self.display

    def close(self):
        """Stops every program started in this session, with whatever it started in its process group, then the
        X server, and removes the private folders."""
        if self._xlib:
            self._xlib.close()
            self._xlib = None
        for proc in self._procs + ([self._xvfb] if self._xvfb else []):
            # A program not yet waited for still holds its process-group id, even when it has exited, so
            # the group can be ended by that id without reaching a stranger's processes.
            if proc.returncode is None:
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                proc.wait()
        self._procs = []
        self._xvfb = None
        shutil.rmtree(self.root, ignore_errors=True)

    # -- programs ------------------------------------------------------------------------------------------

    def start(self, argv, env=None, **popen_args):
        """Starts a program in the session (its own process group); its standard streams go to files in the
        session's folder, readable with output(proc) and errors(proc)."""
        full_env = dict(self.env)
        full_env.update(env or {})
        n = len(self._procs)
        out = open(os.path.join(self.root, "stdout-%d" % n), "wb")
        err = open(os.path.join(self.root, "stderr-%d" % n), "wb")
        popen_args.setdefault("preexec_fn", _die_with_parent)
        proc = subprocess.Popen(argv, env=full_env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                start_new_session=True, **popen_args)
        out.close()
        err.close()
        proc.session_index = n
        self._procs.append(proc)
        return proc

    def output(self, proc):
        with open(os.path.join(self.root, "stdout-%d" % proc.session_index), "rb") as f:
            return f.read()

    def errors(self, proc):
        with open(os.path.join(self.root, "stderr-%d" % proc.session_index), "rb") as f:
            return f.read()

    def wait_exit(self, proc, timeout=10.0):
        """The program's exit status (negative: the signal that ended it), or None when it is still running
        after `timeout` seconds. The program is left unreaped, so that its process-group id stays reserved
        and close() can still end whatever it left behind (a dialog's own children, say)."""
        deadline = time.monotonic() + timeout
        while proc.returncode is None:
            info = os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT)
            if info is not None:
                return info.si_status if info.si_code == os.CLD_EXITED else -info.si_status
            if time.monotonic() >= deadline:
                return None
            time.sleep(0.01)
        return proc.returncode

    def finish(self, proc, timeout=10.0):
        """Waits up to `timeout` seconds for the program to end by itself, then ends what is left of its
        process group (what it started and left behind, or the program itself when it did not end) and
        reaps it. Gives the program's own exit status (negative: the signal that ended it), or None when it
        was still running and had to be killed."""
        deadline = time.monotonic() + timeout
        status = None
        while True:
            # WNOWAIT leaves the exited program unreaped, so its process-group id stays reserved until the
            # group has been ended below.
            info = os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT)
            if info is not None:
                status = info.si_status if info.si_code == os.CLD_EXITED else -info.si_status
                break
            if time.monotonic() >= deadline:
                break
            time.sleep(0.01)
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()
        return status

    def run(self, argv, check=True, timeout=10.0):
        """Runs a helper command (xdotool, import, ...) in the session and gives its standard output."""
        done = subprocess.run(argv, env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=timeout)
        if check and done.returncode != 0:
            raise RuntimeError("%s failed (%d): %s" % (argv[0], done.returncode, done.stderr.decode()))
        return done.stdout

    def fake_zenity(self, prints=None, exit_code=0, sleep=0, record=True):
        """Writes a `zenity` onto the session's PATH that records its arguments, waits `sleep` seconds, writes
        the bytes `prints` (str or bytes; a newline is appended to str) and exits with `exit_code`."""
        out_file = os.path.join(self.root, "zenity-output")
        data = prints.encode() + b"\n" if isinstance(prints, str) else (prints or b"")
        with open(out_file, "wb") as f:
            f.write(data)
        args_file = os.path.join(self.root, "zenity-args")
        script = "#!/bin/sh\n"
        if record:
            script += 'printf "%%s\\n" "$@" >> "%s"\n' % args_file
        if sleep:
            script += "sleep %s\n" % sleep
        script += 'cat "%s"\nexit %d\n' % (out_file, exit_code)
        path = os.path.join(self.bin, "zenity")
        with open(path, "w") as f:
            f.write(script)
        os.chmod(path, 0o755)
        return path

    def zenity_calls(self):
        """The argument lists that the fake zenity recorded, one list per line block."""
        path = os.path.join(self.root, "zenity-args")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().splitlines()

    # -- windows and input ---------------------------------------------------------------------------------

    def find_window(self, title, timeout=15.0):
        """The id of the visible window whose title is exactly `title`, polled every 10 ms."""
        pattern = "^" + "".join("\\" + c if not c.isalnum() and c != " " else c for c in title) + "$"

        def lookup():
            done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern], env=self.env,
                                  capture_output=True)
            ids = done.stdout.split()
            return int(ids[-1]) if ids else None

        wid = wait_until(lookup, timeout)
        if wid is None:
            raise RuntimeError("no window titled %r appeared" % title)
        return wid

    def geometry(self, wid):
        """(x, y, width, height) of the window."""
        fields = dict(line.split("=", 1) for line in
                      self.run(["xdotool", "getwindowgeometry", "--shell", str(wid)]).decode().split())
        return int(fields["X"]), int(fields["Y"]), int(fields["WIDTH"]), int(fields["HEIGHT"])

    def focus(self, wid):
        """Gives the window the keyboard focus and puts the pointer in its middle (there is no window manager:
        focus follows the pointer, and wheel clicks go to the window under it)."""
        _, _, w, h = self.geometry(wid)
        self.move_pointer(wid, w // 2, h // 2)
        self.run(["xdotool", "windowfocus", "--sync", str(wid)])

    def tap(self, key):
        """Presses and releases one key through XTEST at once (an X keysym name without modifiers: "l",
        "Right") and gives the time.monotonic() at which the press was sent: an origin for latencies."""
        return self._connection().tap(key)

    def key(self, *keys):
        """Presses and releases each key (xdotool names: "l", "shift+l", "ctrl+q", "Right", "Escape")."""
        self.run(["xdotool", "key", "--delay", "20"] + list(keys))

    def key_down(self, key):
        self.run(["xdotool", "keydown", key])

    def key_up(self, key):
        self.run(["xdotool", "keyup", key])

    def wheel(self, down=True, clicks=1):
        """Turns the wheel by `clicks` notches: towards the user (down) or away from the user (up)."""
        self.run(["xdotool", "click", "--repeat", str(clicks), "--delay", "30", "5" if down else "4"])

    def click(self, wid, x, y, button=1):
        """Moves the pointer to (x, y) inside the window and clicks."""
        self.move_pointer(wid, x, y)
        self.run(["xdotool", "click", str(button)])

    def move_pointer(self, wid, x, y):
        """Moves the pointer to (x, y) inside the window and waits until it is there."""
        wx, wy, _, _ = self.geometry(wid)
        # `mousemove --sync` waits for the pointer to move, so it hangs when the pointer is already there
        # (a window centred on the screen has its middle where the pointer starts).
        if self._pointer() == (wx + x, wy + y):
            return
        self.run(["xdotool", "mousemove", "--sync", "--window", str(wid), str(x), str(y)])

    def _pointer(self):
        fields = dict(line.split("=", 1) for line in self.run(["xdotool", "getmouselocation", "--shell"]).decode().split())
        return int(fields["X"]), int(fields["Y"])

    def resize(self, wid, width, height):
        self.run(["xdotool", "windowsize", "--sync", str(wid), str(width), str(height)])

    def screenshot(self, wid):
        """The window's pixels as they are on the screen now."""
        return vistrel_screenshot.parse_ppm(self.run(["import", "-window", str(wid), "-depth", "8", "ppm:-"]))

    def wait_pixel(self, wid, x, y, rgb, timeout=10.0, tolerance=0):
        """Polls screenshots until the pixel at (x, y) of the window is `rgb` (within `tolerance` per
        channel); gives the screenshot that showed it, or None."""
        def check():
            shot = self.screenshot(wid)
            if x < shot.width and y < shot.height:
                got = shot.pixel(x, y)
                if all(abs(a - b) <= tolerance for a, b in zip(got, rgb)):
                    return shot
            return None

        return wait_until(check, timeout, interval=0.02)

    def read_pixel(self, wid, x, y, radius=0):
        """The colour on the screen at (x, y) of the window, as 8-bit RGB; with a radius, the mean of the
        square of side 2 * radius + 1 around it. None when the window is gone."""
        side = 2 * radius + 1
        pixels = self._read_pixels(wid, x - radius, y - radius, side, side)
        if not pixels:
            return None
        n = len(pixels)
        return tuple((sum(p[c] for p in pixels) + n // 2) // n for c in range(3))

    def _read_pixels(self, wid, x, y, width, height):
        """The colours of a rectangle of the window as on the screen, row by row in one list, or None.
        Takes one round trip."""
        return self._connection().read_pixels(wid, x, y, width, height)

    def _connection(self):
        if self._xlib is None:
            self._xlib = _Xlib(self.display)
        return self._xlib

    def close_window(self, wid):
        """Asks the window to close as a window manager does: a WM_DELETE_WINDOW client message."""
        xlib, _ = vistrel_xlib.load()
        xlib.XInternAtom.restype = ctypes.c_ulong
        xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                    ctypes.POINTER(_XEvent)]
        xlib.XFlush.argtypes = [ctypes.c_void_p]
        dpy = vistrel_xlib.open_display(xlib, self.display)
        try:
            event = _XEvent()
            event.xclient.type = 33  # ClientMessage
            event.xclient.window = wid
            event.xclient.message_type = xlib.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
            event.xclient.format = 32
            event.xclient.data[0] = xlib.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
            event.xclient.data[1] = 0  # CurrentTime
            xlib.XSendEvent(dpy, wid, 0, 0, ctypes.byref(event))
            xlib.XFlush(dpy)
        finally:
            xlib.XCloseDisplay(dpy)
