"""A stand-in viewer for the measuring tool's own tests: one X window (400 x 300) whose picture area shows
the colour of the picture at its position and whose bottom strip stands for a status line. Each key press
steps one position; the picture follows DELAY ms later, and with "status" the strip changes at once, as a
viewer that answers a key before its picture is ready does.

    standin_viewer.py TITLE status|none DELAY_MS R,G,B R,G,B ...
"""

import ctypes
import os
import select
import sys
import time

import vistrel_xlib

_KEY_PRESS, _EXPOSE = 2, 12
_KEY_PRESS_MASK, _EXPOSURE_MASK = 1 << 0, 1 << 15
WIDTH, HEIGHT, STRIP = 400, 300, 24
STATUS = [(90, 90, 90), (130, 130, 130)]


class _XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("pad", ctypes.c_long * 24)]


def main(title, mode, delay_ms, colours):
    x, _ = vistrel_xlib.load()
    x.XCreateSimpleWindow.restype = ctypes.c_ulong
    x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                      ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
    x.XDefaultGC.restype = ctypes.c_void_p
    x.XDefaultGC.argtypes = [ctypes.c_void_p, ctypes.c_int]
    for name, args in (("XStoreName", [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_char_p]),
                       ("XSelectInput", [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]),
                       ("XMapWindow", [ctypes.c_void_p, ctypes.c_ulong]),
                       ("XSetForeground", [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_ulong]),
                       ("XFillRectangle", [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_int,
                                           ctypes.c_int, ctypes.c_uint, ctypes.c_uint]),
                       ("XPending", [ctypes.c_void_p]), ("XConnectionNumber", [ctypes.c_void_p]),
                       ("XNextEvent", [ctypes.c_void_p, ctypes.POINTER(_XEvent)]), ("XFlush", [ctypes.c_void_p])):
        getattr(x, name).argtypes = args
    dpy = vistrel_xlib.open_display(x, os.environ["DISPLAY"])
    win = x.XCreateSimpleWindow(dpy, x.XDefaultRootWindow(dpy), 0, 0, WIDTH, HEIGHT, 0, 0, 0)
    x.XStoreName(dpy, win, title.encode())
    x.XSelectInput(dpy, win, _KEY_PRESS_MASK | _EXPOSURE_MASK)
    x.XMapWindow(dpy, win)
    gc = x.XDefaultGC(dpy, 0)
    state = {"position": 0, "shown": 0, "status": 0, "due": []}

    def fill(rgb, y, h):
        x.XSetForeground(dpy, gc, (rgb[0] << 16) | (rgb[1] << 8) | rgb[2])
        x.XFillRectangle(dpy, win, gc, 0, y, WIDTH, h)

    def draw():
        fill(colours[state["shown"] % len(colours)], 0, HEIGHT - STRIP)
        fill(STATUS[state["status"] % 2], HEIGHT - STRIP, STRIP)
        x.XFlush(dpy)

    event = _XEvent()
    while True:
        while x.XPending(dpy):
            x.XNextEvent(dpy, ctypes.byref(event))
            if event.type == _KEY_PRESS:
                state["position"] += 1
                state["due"].append((time.monotonic() + delay_ms / 1000, state["position"]))
                if mode == "status":
                    state["status"] += 1
            draw()
        now = time.monotonic()
        for due in [d for d in state["due"] if d[0] <= now]:
            state["due"].remove(due)
            state["shown"] = due[1]
            draw()
        wait = min([d[0] for d in state["due"]], default=now + 1) - now
        select.select([x.XConnectionNumber(dpy)], [], [], max(0.0, wait))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], float(sys.argv[3]),
         [tuple(int(c) for c in rgb.split(",")) for rgb in sys.argv[4:]])
