"""Measures what orlisk costs when nothing happens, under Xvfb with Mesa's software OpenGL:

- CPU ticks (utime + stime from /proc/PID/stat, 100 a second) over a quiet spell with no dialog, and over
  one with a folder dialog open (a test zenity that waits), where the frame asks for a repaint every 50 ms;
- the peak resident memory (VmHWM) while a 24-megapixel JPEG is on display.

Run:  ORLISK=build/default/prototypes/orlisk/orlisk PYTHONPATH=tests/support /usr/bin/python3 bench/orlisk_idle.py
"""

import os
import subprocess
import tempfile
import time

from vistrel_x import XSession, wait_until, status_kb

ORLISK = os.environ.get("ORLISK", "build/default/prototypes/orlisk/orlisk")
TITLE = "vistrel (Dear ImGui spike)"
SPELL = 4.0  # seconds


def ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def spell(pid):
    before = ticks(pid)
    time.sleep(SPELL)
    return ticks(pid) - before


def main():
    hz = os.sysconf("SC_CLK_TCK")
    with XSession() as x, tempfile.TemporaryDirectory() as folder:
        photo = os.path.join(folder, "photo.jpg")
        subprocess.run(["/usr/bin/convert", "-size", "6000x4000", "plasma:fractal", "-quality", "90", photo],
                       check=True)
        x.fake_zenity(prints=folder)
        proc = x.start([ORLISK])
        wid = x.find_window(TITLE)
        x.focus(wid)
        time.sleep(1.0)
        quiet = spell(proc.pid)
        print("idle, no dialog: %d ticks in %.0f s (%.2f %% of one core)" % (quiet, SPELL, 100.0 * quiet / hz / SPELL))

        x.key("o")
        if not wait_until(lambda: x.screenshot(wid).pixel(600, 400) != (14, 14, 16), timeout=30):
            raise SystemExit("the photo never appeared")
        time.sleep(1.0)
        print("showing a 6000 x 4000 JPEG: VmHWM %d kB, VmRSS %d kB" %
              (status_kb(proc.pid, "VmHWM"), status_kb(proc.pid, "VmRSS")))
        shown = spell(proc.pid)
        print("idle with the photo shown: %d ticks in %.0f s" % (shown, SPELL))

        x.fake_zenity(prints=folder, sleep=60)
        x.key("o")
        wait_until(lambda: len(x.zenity_calls()) >= 6, timeout=10)
        time.sleep(0.5)
        dialog = spell(proc.pid)
        print("dialog open (a frame every 50 ms): %d ticks in %.0f s (%.2f %% of one core)" %
              (dialog, SPELL, 100.0 * dialog / hz / SPELL))
        x.key("q")
        print("exit status after Q:", x.wait_exit(proc))


if __name__ == "__main__":
    main()
