"""galvon's cost at rest and its peak memory, under Xvfb: the real program shows a 24-megapixel JPEG, then
sits untouched. Reports the CPU ticks (utime + stime of every thread) and the context switches (every
thread's wake-ups) over the idle period, and VmHWM (peak resident memory) once the picture is on screen and
again after a step to a second picture of the same size, beside the JPEG's own size and its decoded RGBA
size for comparison.

    /usr/bin/python3 bench/galvon_idle_memory.py build/default/prototypes/galvon/galvon [idle seconds]
"""

import glob
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from vistrel_x import XSession, status_kb  # noqa: E402


def thread_counters(pid):
    """{tid: (CPU ticks, context switches)} for every thread of the process."""
    counters = {}
    for task in glob.glob("/proc/%d/task/*" % pid):
        try:
            with open(task + "/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks = int(fields[11]) + int(fields[12])  # utime, stime
            switches = 0
            with open(task + "/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
            counters[int(os.path.basename(task))] = (ticks, switches)
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return counters


def idle_cost(before, after):
    """CPU ticks and context switches between two samples, threads that ended or began counted apart."""
    ticks = switches = 0
    for tid, (t1, s1) in after.items():
        t0, s0 = before.get(tid, (0, 0))
        ticks += t1 - t0
        switches += s1 - s0
    ended = len(set(before) - set(after))
    began = len(set(after) - set(before))
    return ticks, switches, ended, began


def main():
    program = os.path.abspath(sys.argv[1])
    idle = float(sys.argv[2]) if len(sys.argv) > 2 else 5.0
    folder = tempfile.mkdtemp(prefix="galvon-idle-")
    photo = os.path.join(folder, "first.jpg")
    subprocess.run(["/usr/bin/convert", "-size", "6000x4000", "gradient:#203040-#f0c080", "-quality", "90",
                    photo], check=True)
    second = os.path.join(folder, "second.jpg")
    subprocess.run(["/usr/bin/convert", "-size", "6000x4000", "gradient:#f0c080-#203040", "-quality", "90",
                    second], check=True)
    try:
        with XSession() as x:
            x.fake_zenity(prints=folder)
            proc = x.start([program])
            wid = x.find_window("vistrel (Qt spike)")
            x.focus(wid)
            time.sleep(0.5)
            before_open = status_kb(proc.pid, "VmHWM")
            x.key("o")
            # The picture fills the main area's width (6000 x 4000 fitted into 1008 x 723.1 is 1008 x 672).
            start = time.monotonic()
            while time.monotonic() - start < 20:
                if x.screenshot(wid).pixel(512, 100) != (32, 34, 37):
                    break
                time.sleep(0.05)
            else:
                raise SystemExit("the picture never appeared")
            shown_after = time.monotonic() - start
            time.sleep(1.0)  # let the pool threads and the X server settle
            before = thread_counters(proc.pid)
            time.sleep(idle)
            ticks, switches, ended, began = idle_cost(before, thread_counters(proc.pid))
            hwm = status_kb(proc.pid, "VmHWM")
            rss = status_kb(proc.pid, "VmRSS")
            top = x.screenshot(wid).pixel(512, 100)
            x.key("l")
            start = time.monotonic()
            while x.screenshot(wid).pixel(512, 100) == top and time.monotonic() - start < 20:
                time.sleep(0.05)
            time.sleep(0.5)
            hwm_after_step = status_kb(proc.pid, "VmHWM")
            x.key("q")
            status = x.wait_exit(proc)
        hz = os.sysconf("SC_CLK_TCK")
        print("picture on screen %.2f s after O (including the dialog program)" % shown_after)
        print("idle %.1f s: %d CPU ticks (%d per s), %d context switches; threads: %d, %d ended, %d began"
              % (idle, ticks, hz, switches, len(before), ended, began))
        print("VmHWM before opening %d kB; showing the picture: VmHWM %d kB, VmRSS %d kB" % (before_open, hwm, rss))
        print("after stepping to a second 6000 x 4000 picture: VmHWM %d kB" % hwm_after_step)
        print("JPEG %d kB; decoded RGBA %d kB" % (os.path.getsize(photo) // 1024, 6000 * 4000 * 4 // 1024))
        print("exit status %s" % status)
    finally:
        subprocess.run(["rm", "-rf", folder])


if __name__ == "__main__":
    main()
