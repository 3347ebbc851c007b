"""Drives one viewer through the test folders as a person would, and measures it from outside its process.

One run is three starts of the viewer, each under its own X server with no session bus; in each the window
appears, a folder is opened (key O and a test `zenity`, or the folder on the command line for the peer
viewers) and the program is asked to quit at the end:

- the stepping session: the next-image key is pressed once per step through the folder of mixed
  pictures, then CPU and peak memory are sampled;
- the busy session, in a folder of 24-megapixel JPEGs only: two keys 20 ms apart while the first picture
  loads, then the next key held down for a while, then a window resize;
- the large-folder session: a folder of 10,000 small pictures and 1,000 other entries is opened.

Latencies are timed from the moment a key (or a resize) was sent to the first moment the window's pixels
show its effect, read every couple of milliseconds. CPU time (per thread, in nanoseconds) and peak memory
come from /proc.
"""

import dataclasses
import os
import signal
import time

import pictures as pics
import xinput
from vistrel_x import XSession, wait_until

WINDOW_TIMEOUT = 15.0    # start -> window mapped and painted
PICTURE_TIMEOUT = 30.0   # key -> picture on screen
QUIT_TIMEOUT = 5.0       # quit key -> process ended
SETTLE = 0.15            # pause after a picture appeared, so that the next key meets an idle program
POLL = 0.002             # seconds between two pixel reads
PROBE_RADIUS = 2         # the probe reads the mean of a 5 x 5 square
SECOND_KEY_DELAY = 0.020  # the busy session's second key follows the first after this long
QUIET = 2.5              # after the held key: the screen counts as settled once it has not changed this long
SETTLE_QUIET = 1.0       # ... and after the two keys, once their picture has been shown
SETTLED_TIMEOUT = 60.0   # ... and the viewer as hung when it is still changing this long after the release
RESIZE_TO = (800, 450)   # smaller than every start size and wider than 3:2: a fitted photo must shrink,
                         # and it leaves margins at its sides
REFIT_SHRINK = 0.85      # the re-fitted photo is at most this wide, as a share of its width before


@dataclasses.dataclass
class Viewer:
    """What the harness needs to know of one program. A peer gets the folder on its command line and has
    no open key; the vistrel programs find the folder through the folder picker's `zenity` fallback."""
    name: str
    binary: str                      # a path, or a command name looked up on PATH
    next_key: str                    # X keysym name of the key that steps to the next image
    quit_key: str
    title: str | None = None         # exact window title; None: found by window class
    window_class: str | None = None
    open_key: str | None = None      # the key that opens the folder dialog
    args: tuple = ()                 # arguments, "{folder}" standing for the picture folder
    picture_probe: tuple | None = None   # (x, y) inside the window where every picture is drawn; None: centre
    blank: tuple | None = None       # (x, y, rgb): what the freshly painted, empty window shows there
    sources: tuple | None = None     # (program folder, its application subfolder), for counting lines
    peer: bool = False
    wraps: bool = True               # whether the next-image key goes from the last picture to the first
    first_key: str | None = None     # for a viewer that does not wrap: the key that goes to the first picture
    config: tuple | None = None      # (path under XDG_CONFIG_HOME, text) written before each start


@dataclasses.dataclass
class RunResult:
    """The figures of one run. Latencies in milliseconds; `steps` holds (picture kind, ms) pairs; CPU as
    per-second samples in percent of one core; `fault` says what went wrong, None when nothing did."""
    window_ms: float | None = None
    first_ms: float | None = None
    steps: list = dataclasses.field(default_factory=list)
    cpu_idle: list = dataclasses.field(default_factory=list)
    cpu_dialog: list = dataclasses.field(default_factory=list)
    peak_rss_kib: int | None = None
    busy_first_ms: float | None = None   # first key onto a loading photo -> first change on screen
    busy_second_ms: float | None = None  # second key, 20 ms later -> the picture it steps to
    busy_final_right: bool | None = None  # whether the screen comes to rest on that picture
    hold_presses: int | None = None      # presses the X server delivered while the key was held
    hold_seconds: float | None = None    # how long it was held: the press taken -> the release taken
    hold_shown: int | None = None        # pictures put on screen from the press until the screen settled
    hold_last_ms: float | None = None    # release -> the last picture
    hold_final_right: bool | None = None  # whether the last picture is the one at the final position
    hold_final: str | None = None        # which picture that was, at which position, for the record
    resize_ms: float | None = None       # window resize -> the photo re-fitted to the new size
    large_ms: float | None = None        # O (peers: start) -> first picture of the large folder
    fault: str | None = None


class Fault(Exception):
    """Ends a run early; its text goes into the report."""


@dataclasses.dataclass
class BusyWork:
    """The folders of the busy and the large-folder sessions: `hold_pictures` gives the picture at each
    position of `hold_folder` (photos only); every image of `large_folder` shows `large_picture`."""
    hold_folder: str
    hold_pictures: list
    large_folder: str
    large_picture: pics.Picture


def run_once(viewer, binary, folder, pictures, steps, cpu_seconds=0.0, busy=None):
    """One run of `viewer` (started from `binary`) over the pictures in `folder`, with `steps` presses of
    the next-image key. With cpu_seconds > 0 it also samples CPU while idle and, for a viewer with an
    open key, while its folder dialog is open. With `busy` (a BusyWork) the busy and the large-folder
    sessions follow. Never raises for the viewer's faults: they end the run and are described in the
    result, and everything the run started has been stopped when it returns."""
    result = RunResult()
    sessions = [lambda x: _stepping(x, viewer, binary, folder, pictures, steps, cpu_seconds, result)]
    if busy:
        sessions.append(lambda x: _busy(x, viewer, binary, busy.hold_folder, busy.hold_pictures, result))
        sessions.append(lambda x: _large(x, viewer, binary, busy.large_folder, busy.large_picture, result))
    try:
        for session in sessions:
            with XSession() as x:
                session(x)
    except Fault as fault:
        result.fault = str(fault)
    except (RuntimeError, OSError) as error:
        # The session itself could not be set up (no X server, no xdotool): no figure of this run holds.
        result.fault = "harness error: %s" % error
    return result


class _Running:
    """One started viewer in its session: its process, its window and what the probe shows."""

    def __init__(self, x, viewer, proc, pictures):
        self.x, self.viewer, self.proc, self.pictures = x, viewer, proc, pictures
        self.wid = None
        self.probe = None

    def shown(self):
        rgb = self.x.read_pixel(self.wid, *self.probe, PROBE_RADIUS)
        return pics.classify(rgb, self.pictures), rgb

    def wait(self, accept, what):
        return _wait_picture(self.proc, self.shown, accept, what)


def _session(x, viewer, binary, folder, pictures, body):
    """Starts the viewer on `folder` in the session `x`, waits for its window, gives the running viewer
    and the start moment to `body`, and stops what is left of it afterwards."""
    if viewer.config:
        path = os.path.join(x.env["XDG_CONFIG_HOME"], viewer.config[0])
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(viewer.config[1])
    if not viewer.peer:
        x.fake_zenity(prints=folder)
    argv = [binary] + [a.replace("{folder}", folder) for a in viewer.args]
    started = time.monotonic()
    proc = x.start(argv)
    running = _Running(x, viewer, proc, pictures)
    try:
        running.wid = _wait_window(x, proc, viewer)
        if viewer.blank:
            bx, by, colour = viewer.blank
            if not wait_until(lambda: _near(x.read_pixel(running.wid, bx, by), colour, 12) or
                              _ended(proc), WINDOW_TIMEOUT, POLL) or _ended(proc):
                raise Fault(_why(proc, "window never painted its empty state"))
        window_ms = (time.monotonic() - started) * 1000
        x.focus(running.wid)
        running.probe = _probe(x, running.wid, viewer)
        body(running, started, window_ms)
    except (RuntimeError, OSError, ValueError) as error:
        # A helper (xdotool, /proc) that failed because the program went away is the program's fault.
        raise Fault(_why(proc, "") if _ended(proc) else "harness error: %s" % error) from error
    finally:
        if proc.returncode is None:
            x.finish(proc, 0)


def _open_first(running, started, first, what):
    """Opens the folder (key O; a peer was given it at start) and waits for `first`; gives the ms from O
    (from the start, for a peer)."""
    if running.viewer.open_key:
        sent = running.x.tap(running.viewer.open_key)
    else:
        sent = started
    running.wait(lambda p: p is first, what)
    return (time.monotonic() - sent) * 1000


def _quit(running):
    running.x.tap(running.viewer.quit_key)
    status = running.x.finish(running.proc, QUIT_TIMEOUT)
    if status is None:
        raise Fault("did not end within %g s of the quit key" % QUIT_TIMEOUT)
    if status != 0:
        raise Fault(_status_text(status) + " after the quit key")


def _stepping(x, viewer, binary, folder, pictures, steps, cpu_seconds, result):
    def body(running, started, window_ms):
        result.window_ms = window_ms
        result.first_ms = _open_first(running, started, pictures[0], "the first picture")
        current = pictures[0]
        for _ in range(steps):
            time.sleep(SETTLE)
            at = pictures.index(current)
            if at + 1 == len(pictures) and not viewer.wraps:
                # A viewer that stops at the last picture goes back to the first with its own key.
                key, expected = viewer.first_key, pictures[0]
            else:
                key, expected = viewer.next_key, pictures[(at + 1) % len(pictures)]
            sent = x.tap(key)
            previous = current
            current = running.wait(lambda p, prev=previous: p is not None and p is not prev,
                                   "the picture after " + previous.name)
            ms = (time.monotonic() - sent) * 1000
            if current is not expected:
                raise Fault("showed %s after %s instead of %s" % (current.name, previous.name, expected.name))
            result.steps.append((current.kind, ms))

        if cpu_seconds > 0:
            time.sleep(0.5)
            result.cpu_idle = _cpu_samples(running.proc, cpu_seconds)
            if viewer.open_key:
                _open_waiting_dialog(x, running.proc, viewer, cpu_seconds)
                result.cpu_dialog = _cpu_samples(running.proc, cpu_seconds)

        result.peak_rss_kib = _peak_rss_kib(running.proc)
        _quit(running)

    _session(x, viewer, binary, folder, pictures, body)


def _busy(x, viewer, binary, folder, positions, result):
    photos = list(dict.fromkeys(positions))

    def body(running, started, window_ms):
        _open_first(running, started, positions[0], "the first photo of the busy folder")
        _, _, width, height = x.geometry(running.wid)
        with _input(x) as keys:
            time.sleep(SETTLE)
            _two_keys(running, keys, positions, width, height, result)
            result.busy_final_right = _quiet(running, time.monotonic(), [], SETTLE_QUIET) is positions[2]
            _hold(running, keys, positions, 2, result)
            time.sleep(SETTLE)
            _resize(running, keys, width, height, result)
        _quit(running)

    _session(x, viewer, binary, folder, photos, body)


def _input(x):
    """The busy session's keys, resizes, snapshots and press counter in the session `x` (xinput.Input)."""
    return xinput.Input(x.display)


def _two_keys(running, keys, positions, width, height, result):
    """Next onto a photo, and SECOND_KEY_DELAY later next again: the time from the first key to the first
    change of any kind in the window, and from the second key to the photo it steps to."""
    before = keys.snapshot(running.wid, width, height)
    if before is None:
        raise Fault(_why(running.proc, "the window went away"))
    first = keys.tap(running.viewer.next_key)
    time.sleep(max(0.0, first + SECOND_KEY_DELAY - time.monotonic()))
    second = keys.tap(running.viewer.next_key)
    target = positions[2]
    changed = reached = None
    deadline = second + PICTURE_TIMEOUT
    while reached is None:
        if _ended(running.proc) or time.monotonic() > deadline:
            raise Fault(_why(running.proc, "%s was not shown within %g s of two steps" % (
                target.name, PICTURE_TIMEOUT)))
        if changed is None and keys.snapshot(running.wid, width, height) != before:
            changed = time.monotonic()
        if running.shown()[0] is target:
            reached = time.monotonic()
        else:
            time.sleep(POLL)
    result.busy_first_ms = (min(changed or reached, reached) - first) * 1000
    result.busy_second_ms = (reached - second) * 1000


def _quiet(running, since, changes, quiet=QUIET, last_picture=None):
    """Polls the probe until it has not changed for `quiet` seconds (a Fault after SETTLED_TIMEOUT);
    appends (moment, picture) to `changes` for every change to a picture other than the one shown
    before (`last_picture`, read now when None). Gives the picture then shown."""
    if last_picture is None:
        last_picture = running.shown()[0]
    last_change = since
    deadline = since + SETTLED_TIMEOUT
    while time.monotonic() - last_change < quiet:
        if _ended(running.proc):
            raise Fault(_why(running.proc, ""))
        if time.monotonic() > deadline:
            raise Fault("timed out (killed): the screen was still changing %g s after the last key" %
                        SETTLED_TIMEOUT)
        picture = running.shown()[0]
        if picture is not last_picture:
            last_change = time.monotonic()
            if picture is not None:
                changes.append((last_change, picture))
            last_picture = picture
        time.sleep(POLL)
    return last_picture


def _hold(running, keys, positions, start, result):
    """Holds the next-image key for pics.HOLD_SECONDS from position `start`: the presses the window system
    gave the program (its auto-repeat included, as `keys.counter` counts them), the pictures put on screen,
    the time from the release to the last one, and whether that is the picture at the position the presses
    lead to."""
    key = running.viewer.next_key
    changes = []
    with keys.counter(key) as counter:
        shown = running.shown()[0]
        pressed = keys.key_down(key)
        try:
            while time.monotonic() < pressed + pics.HOLD_SECONDS:
                if _ended(running.proc):
                    raise Fault(_why(running.proc, ""))
                picture = running.shown()[0]
                if picture is not shown:
                    if picture is not None:
                        changes.append((time.monotonic(), picture))
                    shown = picture
                time.sleep(POLL)
        finally:
            released = keys.key_up(key)
        final = _quiet(running, released, changes, QUIET, shown)
    result.hold_presses = counter.presses
    result.hold_seconds = released - pressed
    result.hold_shown = len(changes)
    last = start + counter.presses
    if last >= len(positions):
        last = last % len(positions) if running.viewer.wraps else len(positions) - 1
    result.hold_final_right = final is positions[last]
    result.hold_final = "%s shown, at position %d after %d presses" % (final.name if final else "nothing", last,
                                                                       counter.presses)
    # A viewer that kept up has shown its last picture before the release: nothing came after it.
    result.hold_last_ms = max(0.0, (changes[-1][0] if changes else released) - released) * 1000


def _resize(running, keys, width, height, result):
    """Resizes the window to RESIZE_TO with a photo shown: the time until the photo is drawn fitted to
    the new size (a row through the middle shows it in one piece, narrower than before, with margins at
    both ends). Every viewer shrinks a picture that is larger than its window, so the measure holds for
    those that never enlarge one too."""
    photo = running.shown()[0]
    if photo is None:
        raise Fault("no photo shown before the resize")
    before = _photo_run(keys.row(running.wid, height // 2, width) or [], photo, margins=False)
    if before is None:
        raise Fault("the photo does not cross the middle of the window before the resize")
    new_width, new_height = RESIZE_TO

    def refitted():
        if _ended(running.proc):
            return "ended"
        run = _photo_run(keys.row(running.wid, new_height // 2, new_width) or [], photo)
        return run is not None and run[1] - run[0] <= REFIT_SHRINK * (before[1] - before[0])

    sent = keys.resize(running.wid, new_width, new_height)
    got = wait_until(refitted, PICTURE_TIMEOUT, POLL)
    if got is None or got == "ended":
        raise Fault(_why(running.proc, "the photo was not re-fitted within %g s of a resize" % PICTURE_TIMEOUT))
    result.resize_ms = (time.monotonic() - sent) * 1000


def _photo_run(row, photo, margins=True, gap=6):
    """(first, last + 1) of the one stretch of `row` that shows `photo` (gaps of up to `gap` pixels of
    another colour inside it allowed, for the texture), or None; with `margins`, only a stretch that
    leaves a margin at both ends counts."""
    hits = [i for i, rgb in enumerate(row) if pics.classify(rgb, [photo]) is photo]
    if not hits or (margins and (hits[0] == 0 or hits[-1] == len(row) - 1)):
        return None
    if any(b - a > gap for a, b in zip(hits, hits[1:])):
        return None
    return hits[0], hits[-1] + 1


def _large(x, viewer, binary, folder, picture, result):
    def body(running, started, window_ms):
        result.large_ms = _open_first(running, started, picture, "the first picture of the large folder")
        _quit(running)

    _session(x, viewer, binary, folder, [picture], body)


def _wait_window(x, proc, viewer):
    # xdotool matches names and classes as regular expressions; the title is matched exactly.
    if viewer.title:
        pattern, field = "^" + "".join(c if c.isalnum() or c == " " else "\\" + c for c in viewer.title) + "$", \
            "--name"
    else:
        pattern, field = "^" + (viewer.window_class or os.path.basename(viewer.binary)) + "$", "--class"

    def lookup():
        if _ended(proc):
            return "ended"
        out = x.run(["xdotool", "search", "--onlyvisible", field, pattern], check=False)
        ids = out.split()
        return int(ids[-1]) if ids else None

    wid = wait_until(lookup, WINDOW_TIMEOUT, 0.01)
    if wid is None or wid == "ended":
        raise Fault(_why(proc, "no window within %g s" % WINDOW_TIMEOUT))
    return wid


def _probe(x, wid, viewer):
    if viewer.picture_probe:
        return viewer.picture_probe
    _, _, w, h = x.geometry(wid)
    return w // 2, h // 2


def _wait_picture(proc, shown, accept, what):
    last = [None]

    def check():
        if _ended(proc):
            return "ended"
        picture, last[0] = shown()
        return picture if accept(picture) else None

    got = wait_until(check, PICTURE_TIMEOUT, POLL)
    if got is None or got == "ended":
        seen = " (the probe showed rgb%s)" % (last[0],) if last[0] else ""
        raise Fault(_why(proc, "%s was not shown within %g s%s" % (what, PICTURE_TIMEOUT, seen)))
    return got


def _open_waiting_dialog(x, proc, viewer, seconds):
    # A `zenity` that stands open for the whole sample and then gives up, as a user who cancels would.
    calls = len(x.zenity_calls())
    x.fake_zenity(prints=None, exit_code=1, sleep=int(seconds) + 30)
    x.tap(viewer.open_key)
    if not wait_until(lambda: len(x.zenity_calls()) > calls or _ended(proc), 5.0) or _ended(proc):
        raise Fault(_why(proc, "the folder dialog did not open"))
    time.sleep(0.5)


def _thread_cpu_ns(pid):
    """CPU nanoseconds of each living thread, by thread id: finer than the 10 ms ticks of /proc/PID/stat."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                out[tid] = int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError, IndexError, ValueError):
            pass
    return out


def _cpu_samples(proc, seconds):
    """Percent of one core used in each whole second of `seconds`. A thread that ends within a second
    takes its last part of that second with it; one that starts counts from its start."""
    samples = []
    try:
        last, last_time = _thread_cpu_ns(proc.pid), time.monotonic()
        for _ in range(max(1, round(seconds))):
            time.sleep(1.0)
            now, now_time = _thread_cpu_ns(proc.pid), time.monotonic()
            used = sum(ns - last.get(tid, 0) for tid, ns in now.items())
            samples.append(100.0 * used / 1e9 / (now_time - last_time))
            last, last_time = now, now_time
    except (FileNotFoundError, ProcessLookupError):
        pass
    if _ended(proc):
        raise Fault(_why(proc, "ended while idle"))
    return samples


def _peak_rss_kib(proc):
    try:
        with open("/proc/%d/status" % proc.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except FileNotFoundError:
        pass
    return None


def _ended(proc):
    """Whether the program has ended, leaving it unreaped so that its process group can still be ended."""
    if proc.returncode is not None:
        return True
    return os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None


def _exit_status(proc):
    info = os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT)
    if info is None:
        return None
    return info.si_status if info.si_code == os.CLD_EXITED else -info.si_status


def _status_text(status):
    if status < 0:
        try:
            return "crashed (%s)" % signal.Signals(-status).name
        except ValueError:
            return "crashed (signal %d)" % -status
    return "exited with status %d" % status


def _why(proc, hang_text):
    if proc.returncode is not None:
        return _status_text(proc.returncode)
    status = _exit_status(proc)
    return _status_text(status) if status is not None else "timed out (killed): " + hang_text


def _near(rgb, colour, tolerance):
    return rgb is not None and max(abs(a - b) for a, b in zip(rgb, colour)) <= tolerance
