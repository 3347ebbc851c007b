"""Drives one viewer through the test folder as a person would, and measures it from outside its process.

One run is one start of the viewer under its own X server with no session bus: the window appears, the
folder is opened (key O and a test `zenity`, or the folder on the command line for the peer viewers), the
next-image key is pressed once per step, and the program is asked to quit. Latencies are timed from the
moment a key was sent to the first moment a pixel of the window shows the expected picture's colour,
read every couple of milliseconds. CPU time (per thread, in nanoseconds) and peak memory come from /proc.
"""

import dataclasses
import os
import signal
import time

import pictures as pics
from vistrel_x import XSession, wait_until

WINDOW_TIMEOUT = 15.0    # start -> window mapped and painted
PICTURE_TIMEOUT = 30.0   # key -> picture on screen
QUIT_TIMEOUT = 5.0       # quit key -> process ended
SETTLE = 0.15            # pause after a picture appeared, so that the next key meets an idle program
POLL = 0.002             # seconds between two pixel reads
PROBE_RADIUS = 2         # the probe reads the mean of a 5 x 5 square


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
    fault: str | None = None


class Fault(Exception):
    """Ends a run early; its text goes into the report."""


def run_once(viewer, binary, folder, pictures, steps, cpu_seconds=0.0):
    """One run of `viewer` (started from `binary`) over the pictures in `folder`, with `steps` presses of
    the next-image key. With cpu_seconds > 0 it also samples CPU while idle and, for a viewer with an
    open key, while its folder dialog is open. Never raises for the viewer's faults: they end the run and
    are described in the result, and everything the run started has been stopped when it returns."""
    result = RunResult()
    try:
        with XSession() as x:
            _drive(x, viewer, binary, folder, pictures, steps, cpu_seconds, result)
    except Fault as fault:
        result.fault = str(fault)
    except (RuntimeError, OSError) as error:
        # The session itself could not be set up (no X server, no xdotool): no figure of this run holds.
        result.fault = "harness error: %s" % error
    return result


def _drive(x, viewer, binary, folder, pictures, steps, cpu_seconds, result):
    if not viewer.peer:
        x.fake_zenity(prints=folder)
    argv = [binary] + [a.replace("{folder}", folder) for a in viewer.args]
    started = time.monotonic()
    proc = x.start(argv)
    try:
        _measure(x, viewer, pictures, steps, cpu_seconds, result, proc, started)
    except (RuntimeError, OSError, ValueError) as error:
        # A helper (xdotool, /proc) that failed because the program went away is the program's fault.
        raise Fault(_why(proc, "") if _ended(proc) else "harness error: %s" % error) from error
    finally:
        if proc.returncode is None:
            x.finish(proc, 0)


def _measure(x, viewer, pictures, steps, cpu_seconds, result, proc, started):
    wid = _wait_window(x, proc, viewer)
    if viewer.blank:
        bx, by, colour = viewer.blank
        if not wait_until(lambda: _near(x.read_pixel(wid, bx, by), colour, 12) or
                          _ended(proc), WINDOW_TIMEOUT, POLL) or _ended(proc):
            raise Fault(_why(proc, "window never painted its empty state"))
    result.window_ms = (time.monotonic() - started) * 1000
    x.focus(wid)
    px, py = _probe(x, wid, viewer)

    def shown():
        rgb = x.read_pixel(wid, px, py, PROBE_RADIUS)
        return pics.classify(rgb, pictures), rgb

    if viewer.open_key:
        sent = x.tap(viewer.open_key)
        current = _wait_picture(proc, shown, lambda p: p is pictures[0], "the first picture")
        result.first_ms = (time.monotonic() - sent) * 1000
    else:
        # A peer was given the folder at start; its sort order is its own, so any picture will do.
        current = _wait_picture(proc, shown, lambda p: p is not None, "a first picture")
        result.first_ms = (time.monotonic() - started) * 1000

    for _ in range(steps):
        time.sleep(SETTLE)
        expected = pictures[(pictures.index(current) + 1) % len(pictures)]
        sent = x.tap(viewer.next_key)
        previous = current
        current = _wait_picture(proc, shown, lambda p, prev=previous: p is not None and p is not prev,
                                "the picture after " + previous.name)
        ms = (time.monotonic() - sent) * 1000
        if not viewer.peer and current is not expected:
            raise Fault("showed %s after %s instead of %s" % (current.name, previous.name, expected.name))
        result.steps.append((current.kind, ms))

    if cpu_seconds > 0:
        time.sleep(0.5)
        result.cpu_idle = _cpu_samples(proc, cpu_seconds)
        if viewer.open_key:
            _open_waiting_dialog(x, proc, viewer, cpu_seconds)
            result.cpu_dialog = _cpu_samples(proc, cpu_seconds)

    result.peak_rss_kib = _peak_rss_kib(proc)
    x.tap(viewer.quit_key)
    status = x.finish(proc, QUIT_TIMEOUT)
    if status is None:
        raise Fault("did not end within %g s of the quit key" % QUIT_TIMEOUT)
    if status != 0:
        raise Fault(_status_text(status) + " after the quit key")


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
