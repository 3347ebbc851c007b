"""Measures galvon from outside: from the key that steps onto a picture to the first change of any kind in
the window (status or picture), reading whole-window snapshots as fast as the X server gives them.

    /usr/bin/python3 prototypes/galvon/tests/first_change.py PICTURE [--runs 10] [--uncached]

Runs galvon (GALVON in the environment, else the default build) under its own Xvfb on a folder of a small
red PNG and PICTURE, steps from the PNG onto PICTURE and back `runs` times, and prints each run's time in
milliseconds. With --uncached the page cache is dropped before each step (as root), so the read comes from
the disk. Not part of the suite: a tool for the figures in reports.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path[:0] = [HERE, os.path.join(ROOT, "tests", "support"), os.path.join(ROOT, "compare")]

import xinput  # noqa: E402
from vistrel_x import XSession, wait_until  # noqa: E402

TITLE = "vistrel (Qt spike)"
CENTRE = (512, 369)
RED = (255, 0, 0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("picture")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--uncached", action="store_true")
    args = parser.parse_args()
    galvon = os.environ.get("GALVON") or os.path.join(ROOT, "build", "default", "prototypes", "galvon", "galvon")
    folder = tempfile.mkdtemp(prefix="galvon-first-change-")
    try:
        subprocess.run(["/usr/bin/convert", "-size", "320x200", "xc:#ff0000", "PNG24:" + os.path.join(folder, "a.png")],
                       check=True)
        shutil.copyfile(args.picture, os.path.join(folder, "b" + os.path.splitext(args.picture)[1]))
        times = measure(galvon, folder, args.runs, args.uncached)
    finally:
        shutil.rmtree(folder)
    print("first key -> first change (ms):", " ".join("%.1f" % t for t in times))
    ordered = sorted(times)
    print("min %.1f  median %.1f  max %.1f" % (ordered[0], ordered[len(ordered) // 2], ordered[-1]))


def measure(galvon, folder, runs, uncached):
    with XSession() as x:
        x.fake_zenity(prints=folder)
        proc = x.start([galvon])
        wid = x.find_window(TITLE)
        x.focus(wid)
        _, _, width, height = x.geometry(wid)
        x.key("o")
        if x.wait_pixel(wid, *CENTRE, RED) is None:
            raise RuntimeError("the small picture never came")
        times = []
        with xinput.Input(x.display) as keys:
            for _ in range(runs):
                time.sleep(0.3)
                if uncached:
                    subprocess.run(["sync"], check=True)
                    with open("/proc/sys/vm/drop_caches", "w") as f:
                        f.write("1\n")
                before = keys.snapshot(wid, width, height)
                sent = keys.tap("l")
                while keys.snapshot(wid, width, height) == before:
                    if time.monotonic() - sent > 10:
                        raise RuntimeError("nothing changed within 10 s of the key")
                times.append((time.monotonic() - sent) * 1000)
                # The picture, then back to the small one.
                wait_until(lambda: x.read_pixel(wid, *CENTRE) not in (RED, None), timeout=10)
                time.sleep(0.3)
                keys.tap("l")
                if x.wait_pixel(wid, *CENTRE, RED) is None:
                    raise RuntimeError("the small picture never came back")
        x.key("q")
        x.wait_exit(proc, timeout=5)
        return times


if __name__ == "__main__":
    main()
