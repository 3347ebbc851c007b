"""The comparison on Wayland: each run of a program gets its own headless sway instead of its own Xvfb, and the
program is a native Wayland client there (no X display is reachable). Everything else, the steps, the
probes and the figures, is drive.py's, so the rows are the same as on X11 and the two tables can be set
side by side. The peer viewers are left out: under Xwayland they would not be measured as Wayland clients.

Pixels are read through wlr-screencopy, which copies at the output's next frame; the output runs at
REFRESH frames a second so that reading a pixel adds little to a latency. The programs present at that rate
too, as they would on a display of that refresh rate.

The busy session's requests (BusyInput in place of xinput.Input): keys from the session's virtual keyboard,
the resize through sway (its windows float, so `resize set` gives the window the size asked for), and
whole-window snapshots through wlr-screencopy. A held key is repeated by each client itself, from the
delay and rate that the compositor tells it (set to Xvfb's in the session), so no process outside the
program sees the repeats: the held key's presses are those a client makes from that repeat info over the
time the key was down (RepeatCount), not a count of delivered events as on X11.
"""

from vistrel_wayland import WaylandSession, sway_available

REFRESH = 240

NOTE = ("On Wayland: each run on its own headless sway 1.7 (pixman renderer, one %d Hz output, no Xwayland), "
        "the programs as native Wayland clients; the peers are left out. Each client repeats a held key "
        "itself, at the compositor's repeat delay and rate (set to Xvfb's 660 ms, then every 40 ms): the held "
        "key's presses are those that repeat info gives for the time the key was down, not counted events."
        % REFRESH)


def session():
    return WaylandSession(refresh=REFRESH)


def presses_for(held, delay, interval):
    """The presses of a key held down for `held` seconds when the client repeats it `delay` seconds after
    the press and then every `interval` seconds: the press and every repeat that falls before the release."""
    if held < delay:
        return 1
    return 2 + int((held - delay) / interval + 1e-9)


class RepeatCount:
    """The presses of one key held down through a BusyInput while this counter runs, as a client that
    repeats it from the compositor's repeat info makes them: `with keys.counter("l") as c: ...; c.presses`."""

    def __init__(self, keys, key):
        self.keys, self.key = keys, key
        self.presses = 0
        self.delay = self.interval = None

    def __enter__(self):
        self.delay, self.interval = self.keys.w.repeat_rate()
        self.keys.counting = self
        return self

    def __exit__(self, *exc):
        self.keys.counting = None
        return False

    def held(self, seconds):
        self.presses += presses_for(seconds, self.delay, self.interval)


class BusyInput:
    """drive.py's busy-session requests (those of xinput.Input) in a WaylandSession `w`; windows are the dicts
    of w.windows()."""

    def __init__(self, w):
        self.w = w
        self.counting = None
        self._down = {}

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False

    def tap(self, key):
        return self.w.tap(key)

    def key_down(self, key):
        self._down[key] = self.w.key_down(key)
        return self._down[key]

    def key_up(self, key):
        released = self.w.key_up(key)
        pressed = self._down.pop(key, None)
        if self.counting and self.counting.key == key and pressed is not None:
            self.counting.held(released - pressed)
        return released

    def counter(self, key):
        return RepeatCount(self, key)

    def resize(self, window, width, height):
        """Resizes the window through sway; gives the moment sway had asked the program for the new size. sway
        keeps a floating window's middle where it was: the window's place is read again (and kept in
        `window`, which the pixel reads take it from)."""
        sent = self.w.resize(window, width, height)
        now = self.w.window(window)
        if now is None:
            raise RuntimeError("the window went away at the resize")
        window["rect"] = now["rect"]
        return sent

    def row(self, window, y, width):
        """The colours of the window's row `y` from x = 0 to `width` - 1 as 8-bit RGB, or None when it cannot
        be read."""
        rect = window["rect"]
        rows = self.w.screen.read(rect["x"], rect["y"] + y, width, 1)
        return rows[0] if rows else None

    def snapshot(self, window, width, height, y=0):
        """The window's pixels on the output as raw bytes (for comparing with another snapshot), or None."""
        rect = window["rect"]
        copied = self.w.screen.read_raw(rect["x"], rect["y"] + y, width, height)
        return copied[0] if copied else None


def install(drive):
    """Makes drive.py run each viewer on a headless compositor: its sessions, its window lookup and its
    busy-session requests."""
    if not sway_available():
        raise RuntimeError("sway, swaymsg and grim are needed for --wayland (scripts/setup-deps installs them)")

    def wait_window(w, proc, viewer):
        def lookup():
            if drive._ended(proc):
                return "ended"
            found = [v for v in w.windows() if v.get("name") == viewer.title and v["rect"]["width"] > 0]
            return found[-1] if found else None

        found = drive.wait_until(lookup, drive.WINDOW_TIMEOUT, 0.01)
        if found is None or found == "ended":
            raise drive.Fault(drive._why(proc, "no window within %g s" % drive.WINDOW_TIMEOUT))
        return found

    drive.XSession = session
    drive._wait_window = wait_window
    drive._input = BusyInput


def describe(settings):
    """The settings line of the report, saying where the figures come from."""
    return settings.replace("software OpenGL under Xvfb", "software rendering on headless sway") + " " + NOTE
