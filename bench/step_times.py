"""Steps viewers through a folder of same-kind pictures under Xvfb and gives every step's time from the key
to the next picture on screen, the first step after opening the folder included, with the median, the
90th percentile and their ratio, and the viewer's peak resident memory (VmHWM). It drives the viewers as
the comparison does (compare/drive.py: key O and a test `zenity` for the vistrel programs, the folder on
the command line for the peers) and makes its pictures the same way, each of its own colour.

    /usr/bin/python3 bench/step_times.py --kind jpeg --size 12000x8300 --steps 10 --runs 3 \
        --viewers orlisk,feh [--binary orlisk=/tmp/old/orlisk] [--perf /tmp/perf-out]

--perf DIR runs each vistrel program under `perf record -g` (software clock, 2 kHz), one file per run in
DIR, recording from the first step's key to the last step's picture, and prints the CPU time its threads
spent clearing fresh pages in the kernel (clear_page*, init_pages_in_batches, the huge-page clearing)
per step and as a share of the median step. Memory figures are left out there (the process measured
would be perf's).

Where the kernel reports free memory to a host (free page reporting on a virtual machine), each run also
prints how much it reported machine-wide from one picture to the next: a step that stalls right after a
large report has had to wait for the host to back its fresh pages again.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, os.path.join(ROOT, "compare"))

import drive  # noqa: E402
import pictures as pics  # noqa: E402
from drive import Viewer  # noqa: E402
from vistrel_x import XSession  # noqa: E402

BUILD = os.path.join(ROOT, "build", "default")
VIEWERS = {
    "galvon": Viewer(name="galvon", binary=os.path.join(BUILD, "prototypes/galvon/galvon"),
                     title="vistrel (Qt spike)", open_key="o", next_key="l", quit_key="q",
                     picture_probe=(512, 300), blank=(12, 12, (32, 34, 37))),
    "orlisk": Viewer(name="orlisk", binary=os.path.join(BUILD, "prototypes/orlisk/orlisk"),
                     title="vistrel (Dear ImGui spike)", open_key="o", next_key="l", quit_key="q",
                     picture_probe=(600, 406), blank=(12, 400, (14, 14, 16))),
    "feh": Viewer(name="feh", binary="feh", window_class="feh", next_key="Right", quit_key="q", peer=True,
                  args=("--scale-down", "--geometry", "1024x768", "--sort", "filename", "{folder}")),
    "nsxiv": Viewer(name="nsxiv", binary="nsxiv", window_class="nsxiv", next_key="n", quit_key="q", peer=True,
                    args=("-g", "1024x768", "-r", "{folder}"), wraps=False, first_key="g"),
    "imv": Viewer(name="imv", binary="imv-x11", window_class="imv", next_key="Right", quit_key="q", peer=True,
                  args=("-r", "{folder}"), config=("imv/config", "[options]\nwidth = 1024\nheight = 768\n")),
}
COLOURS = (pics.RED, pics.GREEN, pics.BLUE, pics.YELLOW, pics.MAGENTA, pics.CYAN, pics.GREY)
# The picture kinds: the compare's kind whose convert command makes them, and the file name's ending.
KINDS = {"jpeg": ("jpeg", "jpg"), "png8": ("small_png", "png"), "png16": ("png16", "png"),
         "webp": ("webp", "webp")}
CLEARING = ("clear_page", "clear_huge_page", "folio_zero_user", "clear_subpage", "init_pages_in_batches",
            "clear_pages")


def make_folder(folder, kind, sizes, count):
    """The pictures of the folder, made where missing: picture i takes sizes[i % len(sizes)]."""
    kind_name, ending = KINDS[kind]
    wanted = [pics.Picture("%02d-%s.%s" % (i + 1, kind, ending), kind_name, COLOURS[i], *sizes[i % len(sizes)])
              for i in range(count)]
    os.makedirs(folder, exist_ok=True)
    for seed, picture in enumerate(wanted, start=1):
        path = os.path.join(folder, picture.name)
        if os.path.exists(path):
            continue
        if kind == "jpeg" and picture.width * picture.height > 40e6:
            subprocess.run([os.path.join(BUILD, "bench", "tinted_photo"), path, str(picture.width),
                            str(picture.height)] +
                           [str(c) for c in picture.colour], check=True)
        else:
            subprocess.run(pics._command(picture, path, seed), check=True,
                           env=dict(os.environ, MAGICK_THREAD_LIMIT="4"), capture_output=True)
    return wanted


class Perf:
    """perf record around one session of a vistrel program, its events off until `enable` (through its
    control FIFOs), writing DIR/NAME-INDEX.data."""

    def __init__(self, binary, out_dir, index):
        stem = os.path.join(out_dir, "%s-%d" % (os.path.basename(binary), index))
        self.data, self.script = stem + ".data", stem + ".sh"
        self.control, self.ack = stem + ".ctl", stem + ".ack"
        for fifo in (self.control, self.ack):
            if os.path.exists(fifo):
                os.unlink(fifo)
            os.mkfifo(fifo)
        with open(self.script, "w") as f:
            f.write('#!/bin/sh\nexec perf record -q -g -F 2000 -e cpu-clock -k CLOCK_MONOTONIC -D -1 --control fifo:%s,%s -o %s -- %s "$@"\n'
                    % (self.control, self.ack, self.data, binary))
        os.chmod(self.script, 0o755)

    def _say(self, word):
        with open(self.control, "w") as ctl:
            ctl.write(word + "\n")
        with open(self.ack) as ack:
            ack.readline()

    def enable(self):
        self._say("enable")

    def disable(self):
        self._say("disable")


# On a virtual machine with free page reporting, free blocks of memory are handed back to the host a
# moment after they are let go (the kernel's page_reporting worker, every couple of seconds), and the host
# must back them again when they are next written: a step whose fresh pages came from such blocks stalls
# without a system call. The kernel's running count of reported memory, read around each step, shows it.
REPORTED = "/sys/module/page_reporting/parameters/reported_kib"


def reported_kib():
    """Memory reported free to the host so far, machine-wide (KiB), or None where nothing reports."""
    try:
        with open(REPORTED) as f:
            return int(f.read())
    except (OSError, ValueError):
        return None


def status_kib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def run_steps(viewer, binary, folder, pictures, steps, perf=None, pause=drive.SETTLE):
    """One session: open the folder, then `steps` presses of the next key, each timed from the key to the
    next picture on screen; perf, when given, records the steps only. Gives the step ms, each step's
    (key, shown) moments on the monotonic clock, the peak KiB (VmHWM) and the resident KiB after the last
    step (VmRSS), or raises drive.Fault."""
    out = {}

    def body(running, started, window_ms):
        drive._open_first(running, started, pictures[0], "the first picture")
        if perf:
            perf.enable()
        current, times, windows, reported = pictures[0], [], [], []
        last_reported = reported_kib()
        for _ in range(steps):
            time.sleep(pause)
            at = pictures.index(current)
            if at + 1 == len(pictures) and not viewer.wraps:
                key, expected = viewer.first_key, pictures[0]
            else:
                key, expected = viewer.next_key, pictures[(at + 1) % len(pictures)]
            sent = running.x.tap(key)
            previous = current
            current = running.wait(lambda p, prev=previous: p is not None and p is not prev,
                                   "the picture after " + previous.name)
            shown = time.monotonic()
            times.append((shown - sent) * 1000)
            windows.append((sent, shown))
            now_reported = reported_kib()
            if now_reported is not None and last_reported is not None:
                reported.append((now_reported - last_reported) / 1024)
            last_reported = now_reported
            if current is not expected:
                raise drive.Fault("showed %s instead of %s" % (current.name, expected.name))
        if perf:
            perf.disable()
        out["times"], out["windows"], out["peak"] = times, windows, drive._peak_rss_kib(running.proc)
        out["reported"] = reported
        out["rss"] = status_kib(running.proc.pid, "VmRSS")
        if os.environ.get("STEP_TIMES_SMAPS"):
            with open("/proc/%d/smaps" % running.proc.pid) as f, open(os.environ["STEP_TIMES_SMAPS"], "w") as o:
                o.write(f.read())
        drive._quit(running)

    with XSession() as x:
        drive._session(x, viewer, binary, folder, pictures, body)
    return out["times"], out["windows"], out["peak"], out["rss"], out["reported"]


def clearing_ms(data):
    """CPU milliseconds of the samples whose innermost frame clears pages, and of all samples."""
    out = subprocess.run(["perf", "report", "-i", data, "--stdio", "--no-children", "--sort", "sym", "-g", "none",
                          "--percent-limit", "0", "-F", "sample,sym"], capture_output=True, text=True).stdout
    total = clearing = 0
    for line in out.splitlines():
        fields = line.split()
        if len(fields) < 2 or not fields[0].isdigit():
            continue
        total += int(fields[0])
        if any(fields[-1].startswith(name) for name in CLEARING):
            clearing += int(fields[0])
    return clearing / 2.0, total / 2.0  # 2000 samples a second


def clearing_by_step(data, windows):
    """CPU milliseconds of page clearing between each step's key and its picture (the samples' times are
    on the monotonic clock, as the windows are)."""
    out = subprocess.run(["perf", "script", "-i", data, "-F", "time,ip,sym"], capture_output=True,
                         text=True).stdout.splitlines()
    each = [0.0] * len(windows)
    # Each sample is its time ("12345.678901:") and then its call chain, the innermost frame first.
    for line, frame in zip(out, out[1:]):
        stamp = line.strip()
        if not stamp.endswith(":") or not stamp[:-1].replace(".", "").isdigit():
            continue
        parts = frame.split()
        if len(parts) < 2 or not any(parts[1].startswith(name) for name in CLEARING):
            continue
        at = float(stamp[:-1])
        for i, (start, end) in enumerate(windows):
            if start <= at <= end:
                each[i] += 0.5  # 2000 samples a second
    return each


def summary(values):
    values = sorted(values)
    median = statistics.median(values)
    p90 = values[min(len(values) - 1, int(0.9 * len(values) + 0.5) - 1)] if len(values) > 1 else values[0]
    return median, p90


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--kind", choices=sorted(KINDS), default="jpeg")
    parser.add_argument("--size", default="6000x4000",
                        help="WIDTHxHEIGHT of every picture, or several, comma-separated, taken in turn")
    parser.add_argument("--pictures", type=int, default=4, help="pictures in the folder (at most 7)")
    parser.add_argument("--steps", type=int, default=10)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--viewers", default="orlisk")
    parser.add_argument("--binary", action="append", default=[], help="NAME=PATH: another build of a viewer")
    parser.add_argument("--folder", default=None, help="where the pictures are kept (made when missing)")
    parser.add_argument("--perf", default=None, metavar="DIR")
    parser.add_argument("--pause", type=float, default=drive.SETTLE,
                        help="seconds between a picture on screen and the next key (default %g: a burst of "
                             "steps; a few seconds: a user looking at each picture)" % drive.SETTLE)
    args = parser.parse_args()
    sizes = [tuple(int(v) for v in size.split("x")) for size in args.size.split(",")]
    folder = args.folder or os.path.join(tempfile.gettempdir(), "vistrel-steps-%s-%s-%d" %
                                         (args.kind, args.size, args.pictures))
    pictures = make_folder(folder, args.kind, sizes, args.pictures)
    binaries = dict(item.split("=", 1) for item in args.binary)
    if args.perf:
        os.makedirs(args.perf, exist_ok=True)
    print("%s %s, %d pictures, %d steps x %d runs; load %s" %
          (args.kind, args.size, args.pictures, args.steps, args.runs, os.getloadavg()[0]))
    for name in args.viewers.split(","):
        viewer = VIEWERS[name]
        binary = binaries.get(name, viewer.binary)
        steps, firsts, peaks, rests, clear_per_step = [], [], [], [], []
        for run in range(args.runs):
            perf = Perf(binary, args.perf, run) if args.perf and not viewer.peer else None
            try:
                times, windows, peak, rss, reported = run_steps(
                    viewer, perf.script if perf else binary, folder, pictures, args.steps, perf, args.pause)
            except (drive.Fault, RuntimeError, OSError) as fault:
                print("  %s run %d: %s" % (name, run, fault))
                continue
            steps.append(times)
            firsts.append(times[0])
            if perf:
                each = clearing_by_step(perf.data, windows)
                clear_per_step.append(sum(each) / len(times))
                print("  %s run %d: page clearing in each step %s ms" % (name, run, " ".join("%.0f" % c for c in each)))
            else:
                peaks.append(peak / 1024)
                rests.append(rss / 1024)
            if reported:
                print("  %s run %d: memory reported free to the host up to each step's picture %s MiB" %
                      (name, run, " ".join("%.0f" % r for r in reported)))
            median, p90 = summary(times)
            print("  %s run %d: steps %s ms; median %.0f p90 %.0f ratio %.2f; first %.0f" %
                  (name, run, " ".join("%.0f" % t for t in times), median, p90, p90 / median, times[0]))
        if not steps:
            continue
        every = [t for times in steps for t in times]
        median, p90 = summary(every)
        ratios = [summary(t)[1] / summary(t)[0] for t in steps]
        line = "%s: median %.0f ms (runs' medians %s), p90/median per run %s, first steps %s" % (
            name, median, "/".join("%.0f" % summary(t)[0] for t in steps), "/".join("%.2f" % r for r in ratios),
            "/".join("%.0f" % f for f in firsts))
        if peaks:
            line += ", peak %s MiB, after the steps %s MiB" % ("/".join("%.1f" % p for p in peaks),
                                                             "/".join("%.1f" % r for r in rests))
        if clear_per_step:
            per_step = statistics.median(clear_per_step)
            line += ", page clearing %.1f ms a step = %.1f %% of the median step" % (per_step, 100 * per_step / median)
        print(line)


if __name__ == "__main__":
    main()
