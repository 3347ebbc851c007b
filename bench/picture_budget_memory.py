"""Peak memory of galvon and orlisk showing pictures whose RGBA8 copy would be four times the pixel budget:
a 23000 x 23000 one-grey PNG and the same as a grey JPEG (529 MB as stored, 2.1 GB as RGBA8), each alone in
a folder, opened with O under Xvfb as the suite drives the programs. For each program and picture it
prints VmHWM (the process's peak resident memory) once the picture is on screen, the seconds from O to the
picture and from Q to the program's exit, and, in a second run, the seconds from Q to the exit when Q is
pressed right after O, while the picture is being decoded.

    build/default/bench/large_flat_pictures FOLDER
    PYTHONPATH=tests/support /usr/bin/python3 bench/picture_budget_memory.py FOLDER GALVON ORLISK [RUNS]
"""

import os
import shutil
import sys
import tempfile
import time

from vistrel_x import XSession, wait_until, status_kb

TITLES = {"galvon": "vistrel (Qt spike)", "orlisk": "vistrel (Dear ImGui spike)"}
GREY = (128, 128, 128)


def near(rgb, want, tolerance=3):
    return rgb is not None and all(abs(a - b) <= tolerance for a, b in zip(rgb, want))


def quit_while_loading(program, name, picture):
    with XSession() as x, tempfile.TemporaryDirectory() as folder:
        shutil.copy(picture, folder)
        x.fake_zenity(prints=folder)
        proc = x.start([program])
        wid = x.find_window(TITLES[name])
        x.focus(wid)
        time.sleep(0.5)
        x.tap("o")
        time.sleep(0.1)
        start = x.tap("q")
        x.wait_exit(proc, timeout=120)
        return time.monotonic() - start


def one_run(program, name, picture):
    with XSession() as x, tempfile.TemporaryDirectory() as folder:
        shutil.copy(picture, folder)
        x.fake_zenity(prints=folder)
        proc = x.start([program])
        wid = x.find_window(TITLES[name])
        x.focus(wid)
        time.sleep(0.5)
        _, _, width, height = x.geometry(wid)
        start = x.tap("o")
        shown = wait_until(lambda: near(x.read_pixel(wid, width // 2, height // 2, radius=2), GREY), timeout=120,
                           interval=0.02)
        to_picture = time.monotonic() - start
        if not shown:
            raise SystemExit("%s never showed %s" % (name, os.path.basename(picture)))
        time.sleep(0.3)
        hwm = status_kb(proc.pid, "VmHWM")
        start = x.tap("q")
        code = x.wait_exit(proc, timeout=60)
        to_exit = time.monotonic() - start
        return hwm, to_picture, to_exit, code


def main():
    folder, galvon, orlisk = sys.argv[1:4]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    print("%-8s %-9s %10s %11s %10s %14s" % ("program", "picture", "VmHWM MB", "O->shown s", "Q->exit s",
                                             "O,Q->exit s"))
    for name, program in (("galvon", galvon), ("orlisk", orlisk)):
        for picture in ("grey.png", "grey.jpg"):
            for _ in range(runs):
                path = os.path.join(folder, picture)
                hwm, shown, quit_s, code = one_run(os.path.abspath(program), name, path)
                loading_quit = quit_while_loading(os.path.abspath(program), name, path)
                print("%-8s %-9s %10.0f %11.2f %10.2f %14.2f%s" % (name, picture, hwm / 1024.0, shown, quit_s,
                                                                   loading_quit,
                                                                   "" if code == 0 else "  (exit %s)" % code))
                sys.stdout.flush()


if __name__ == "__main__":
    main()
