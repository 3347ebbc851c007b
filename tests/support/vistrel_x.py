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
whatever happened inside it. Only the standard library, Xvfb, xdotool, ImageMagick's `import` and libX11
(through ctypes) are used.
"""

import ctypes
import ctypes.util
import os
import shutil
import signal
import subprocess
import tempfile
import time

__all__ = ["XSession", "Screenshot", "wait_until"]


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


class Screenshot:
    """The pixels of one window as 8-bit RGB, rows from the top-left."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def row(self, y):
        return [self.pixel(x, y) for x in range(self.width)]

    def column(self, x):
        return [self.pixel(x, y) for y in range(self.height)]

    def save(self, path):
        """Writes the screenshot as a binary PPM (viewable, and convertible with ImageMagick)."""
        with open(path, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (self.width, self.height))
            f.write(self.rgb)


def _parse_ppm(data):
    # P6 <w> <h> <maxval> then one white-space byte and the samples; comments do not occur in import's output.
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("unexpected screenshot format")
    width, height = int(fields[1]), int(fields[2])
    rgb = data[pos + 1:pos + 1 + width * height * 3]
    return Screenshot(width, height, rgb)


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


class XSession:
    def __init__(self, width=1600, height=1000):
        self.width, self.height = width, height
        self._procs = []
        self._xvfb = None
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
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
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
        read_end, write_end = os.pipe()
        self._xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % (self.width, self.height),
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as f:
            while not number.endswith(b"\n"):
                chunk = f.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        self.display = ":" + number.decode().strip()
        self.env["DISPLAY"] = self.display

    def close(self):
        """Stops every program started in this session, then the X server, and removes the private folders."""
        for proc in self._procs + ([self._xvfb] if self._xvfb else []):
            if proc.poll() is None:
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
        """The program's exit status, or None when it is still running after `timeout` seconds."""
        try:
            return proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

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
        return _parse_ppm(self.run(["import", "-window", str(wid), "-depth", "8", "ppm:-"]))

    def wait_pixel(self, wid, x, y, rgb, timeout=10.0, tolerance=0):
        """Polls screenshots until the pixel at (x, y) is `rgb` (within `tolerance` per channel); gives the
        screenshot that showed it, or None."""
        def check():
            shot = self.screenshot(wid)
            if x < shot.width and y < shot.height:
                got = shot.pixel(x, y)
                if all(abs(a - b) <= tolerance for a, b in zip(got, rgb)):
                    return shot
            return None

        return wait_until(check, timeout, interval=0.02)

    def close_window(self, wid):
        """Asks the window to close as a window manager does: a WM_DELETE_WINDOW client message."""
        xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
        xlib.XOpenDisplay.restype = ctypes.c_void_p
        xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        xlib.XInternAtom.restype = ctypes.c_ulong
        xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                    ctypes.POINTER(_XEvent)]
        xlib.XFlush.argtypes = [ctypes.c_void_p]
        xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        dpy = xlib.XOpenDisplay(self.display.encode())
        if not dpy:
            raise RuntimeError("cannot open display " + self.display)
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
