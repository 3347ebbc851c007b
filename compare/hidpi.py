"""Each viewer on a display of scale 2: its window on a headless sway whose output has two pixels a point,
screenshots of it at the output's pixels, and how sharp its text and its picture come out.

Sharpness is read off the screenshot in blocks of 2 x 2 output pixels, one block per point: a program
that draws at one pixel a point and lets the compositor enlarge its window (told to do so with nearest
neighbours here) gives blocks of one colour throughout; one that draws at the output's pixels gives
blocks with detail inside them wherever an edge of a glyph or of the picture falls inside a point. The
figure is the share of blocks with detail (two pixels differing by more than DETAIL in some channel) among
the blocks that hold an edge at all: 0 is enlarged, far above 0 is drawn at the output's pixels. The
picture is one of its own (GRID): thin dark lines a few pixels apart, whose edges fall anywhere.
"""

import os
import subprocess

import pictures as pics
from vistrel_wayland import WaylandSession, sway_available, wait_until

SCALE = 2
DETAIL = 24
OUTPUT = (3200, 2000)  # pixels: 1600 x 1000 points, room for either window


GRID = pics.Picture("grid.png", "small_png", pics.RED, 1600, 1000)
GRID_STEP = 6  # pixels between two lines


def ensure_grid(folder):
    """Makes (or keeps) the folder holding GRID alone; gives the picture."""
    path = os.path.join(folder, GRID.name)
    if os.path.exists(path):
        return GRID
    os.makedirs(folder, exist_ok=True)
    colour, line = "rgb(%d,%d,%d)" % GRID.colour, "rgb(40,40,40)"
    step = GRID_STEP - 1
    done = subprocess.run([pics.CONVERT, "-size", "%dx%d" % (GRID_STEP, GRID_STEP), "xc:" + colour, "-fill", line,
                           "-draw", "line 0,0 %d,0" % step, "-draw", "line 0,0 0,%d" % step, "-write", "mpr:tile",
                           "+delete", "-size", "%dx%d" % (GRID.width, GRID.height), "tile:mpr:tile",
                           "PNG24:" + path], capture_output=True, timeout=60)
    if done.returncode != 0:
        raise RuntimeError("convert failed for the grid: " + done.stderr.decode(errors="replace"))
    return GRID


def available():
    return None if sway_available() else "no sway and grim (scripts/setup-deps installs them)"


def detail_share(shot, box, scale=SCALE):
    """Of the blocks of `scale` x `scale` pixels inside `box` (x, y, width, height in points) of the
    screenshot (at `scale` pixels a point) that hold an edge (they differ from a neighbouring block, or
    within themselves), the share that differ within themselves; None when no block holds an edge."""
    x0, y0, w, h = box

    def block(bx, by):
        return [shot.pixel(bx * scale + dx, by * scale + dy) for dy in range(scale) for dx in range(scale)]

    def differ(a, b):
        return max(abs(p - q) for p, q in zip(a, b)) > DETAIL

    blocks = {(bx, by): block(bx, by) for by in range(y0, y0 + h) for bx in range(x0, x0 + w)}
    edges = detailed = 0
    for (bx, by), pixels in blocks.items():
        inner = any(differ(p, pixels[0]) for p in pixels[1:])
        near = [blocks.get((bx + 1, by)), blocks.get((bx, by + 1))]
        if inner or any(n is not None and differ(n[0], pixels[0]) for n in near):
            edges += 1
            detailed += inner
    return detailed / edges if edges else None


def measure(viewer, binary, folder, text_box, picture_box, out_dir=None):
    """The reading for one viewer on an output of scale 2, with GRID (ensure_grid(folder)) on screen: {"window_points", "window_pixels", "text", "picture"}, the last two the detail shares of
    `text_box` and `picture_box`, both in the window's points. Saves the
    screenshot into `out_dir` as hidpi-VIEWER.ppm when given."""
    with WaylandSession(width=OUTPUT[0], height=OUTPUT[1], scale=SCALE) as w:
        w.command("output * scale_filter nearest")
        w.fake_zenity(prints=folder)
        proc = w.start([binary])
        win = w.find_window(viewer.title)
        w.focus(win)
        w.key(viewer.open_key)
        px, py = viewer.picture_probe
        if not wait_until(lambda: pics.classify(w.read_pixel(win, px, py, 2), [GRID]), timeout=30.0,
                          interval=0.02):
            raise RuntimeError("%s did not show %s on the scaled output" % (viewer.name, GRID.name))
        w.park_pointer()
        shot = w.screenshot(win)
        if out_dir:
            shot.save(os.path.join(out_dir, "hidpi-%s.ppm" % viewer.name))
        points = list(w.geometry(win)[2:])
        w.key(viewer.quit_key)
        w.finish(proc, 5)
    return {"window_points": points, "window_pixels": [shot.width, shot.height],
            "text": detail_share(shot, text_box), "picture": detail_share(shot, picture_box)}
