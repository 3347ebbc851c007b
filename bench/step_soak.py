"""Steps one of the programs back and forth between two files many times under Xvfb, and prints its resident
memory (VmRSS) as it goes and its peak (VmHWM) at the end: whatever a decode leaves behind, a failed one
included, shows as growth. Each step waits until the position shown has changed, so every step is a read
and a decode. The files are copied in as a.png and b.png (their contents decide the format).

    /usr/bin/python3 bench/step_soak.py build/default/prototypes/galvon/galvon STEPS FILE_A FILE_B
    /usr/bin/python3 bench/step_soak.py build/default/prototypes/orlisk/orlisk STEPS FILE_A FILE_B
"""

import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from vistrel_x import XSession, wait_until, status_kb  # noqa: E402

# Per program: the window title, and a rectangle (x, y, width, height) of the window holding the position
# ("1/2", "2/2"), which differs between the two files whatever else the status says.
PROGRAMS = {
    "galvon": ("vistrel (Qt spike)", (412, 744, 200, 18)),
    "orlisk": ("vistrel (Dear ImGui spike)", (0, 779, 60, 18)),
}


def main():
    program = os.path.abspath(sys.argv[1])
    steps = int(sys.argv[2])
    title, (rx, ry, rw, rh) = PROGRAMS[os.path.basename(program)]
    folder = tempfile.mkdtemp(prefix="vistrel-soak-")
    try:
        shutil.copy(sys.argv[3], os.path.join(folder, "a.png"))
        shutil.copy(sys.argv[4], os.path.join(folder, "b.png"))
        with XSession() as x:
            x.fake_zenity(prints=folder)
            proc = x.start([program])
            wid = x.find_window(title)
            x.focus(wid)
            time.sleep(0.5)

            def region():
                # One round trip for the few pixels, where a screenshot would take the whole window.
                return x._read_pixels(wid, rx, ry, rw, rh)

            blank = region()
            x.key("o")
            if not wait_until(lambda: region() != blank, timeout=20):
                raise SystemExit("the first file never showed")
            time.sleep(0.5)
            shown = region()
            start_rss = status_kb(proc.pid, "VmRSS")
            print("step %5d  VmRSS %7d kB" % (0, start_rss), flush=True)
            started = time.monotonic()
            for step in range(1, steps + 1):
                x.tap("l")
                if not wait_until(lambda: region() not in (shown, None), timeout=10, interval=0.002):
                    raise SystemExit("step %d showed nothing new" % step)
                shown = region()
                if step % max(steps // 10, 1) == 0:
                    print("step %5d  VmRSS %7d kB" % (step, status_kb(proc.pid, "VmRSS")), flush=True)
            elapsed = time.monotonic() - started
            end_rss = status_kb(proc.pid, "VmRSS")
            hwm = status_kb(proc.pid, "VmHWM")
            x.key("q")
            status = x.wait_exit(proc)
        print("%d steps in %.0f s; VmRSS %d kB at the start, %d kB at the end (%+d kB, %+.1f kB a step); "
              "VmHWM %d kB; exit status %s"
              % (steps, elapsed, start_rss, end_rss, end_rss - start_rss, (end_rss - start_rss) / steps, hwm,
                 status))
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
