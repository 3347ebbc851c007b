"""libX11 and libXtst through ctypes, for the clients that talk to an X server straight from a test: the
calls that each of them makes (a connection, its root window, key codes, a sync, an XTEST key) declared in
one place; a client declares any further call it makes on the libraries it was given.

    x11, xtst = load()
    dpy = open_display(x11, ":5")
    xtst.XTestFakeKeyEvent(dpy, keycode(x11, dpy, "l"), 1, 0)
"""

import ctypes
import ctypes.util

__all__ = ["load", "open_display", "keycode"]


def load():
    """(libX11, libXtst), each loaded afresh, with the common calls declared."""
    x = ctypes.CDLL(ctypes.util.find_library("X11"))
    t = ctypes.CDLL(ctypes.util.find_library("Xtst"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XStringToKeysym.restype = ctypes.c_ulong
    x.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x.XKeysymToKeycode.restype = ctypes.c_ubyte
    x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    t.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    return x, t


def open_display(x11, display):
    """A connection to `display` (a name such as ":5"); raises RuntimeError when there is none."""
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError("cannot open display " + display)
    return dpy


def keycode(x11, dpy, key):
    """The key code of the key whose key symbol is named `key` ("l", "Right"); ValueError when the server's
    keyboard has none."""
    code = x11.XKeysymToKeycode(dpy, x11.XStringToKeysym(key.encode()))
    if not code:
        raise ValueError("no key code for %r" % key)
    return code
