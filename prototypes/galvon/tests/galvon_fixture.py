"""What galvon's tests under X and on Wayland share: the program, its window's title and colours, and the
folder of pictures they step through."""

import os
import subprocess

GALVON = os.environ["GALVON"]
TITLE = "vistrel (Qt spike)"

BACKGROUND = (32, 34, 37)
STATUS_BAR = (20, 20, 26)
RED, GREEN, BLUE = (255, 0, 0), (0, 255, 0), (0, 0, 255)
CENTRE = (512, 369)  # the middle of the main area of a 1024 x 768 window


def write_png(path, colour):
    """A 100 x 50 PNG in one solid colour ("#rrggbb"), written by ImageMagick."""
    subprocess.run(["/usr/bin/convert", "-size", "100x50", "xc:" + colour, "PNG24:" + path], check=True)


def make_fixture(folder):
    """Three pictures in one solid colour each (a red, b green, c blue), plus a file that the scan leaves
    out."""
    for name, colour in (("a.png", "#ff0000"), ("b.png", "#00ff00"), ("c.png", "#0000ff")):
        write_png(os.path.join(folder, name), colour)
    with open(os.path.join(folder, "notes.txt"), "w") as f:
        f.write("not an image")
