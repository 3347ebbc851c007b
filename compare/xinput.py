"""The requests of the busy-behaviour measures that the shared X session has no helper for: a key held down
(the server repeating it at its own rate) with every press counted, a window resized as a window manager
would, and whole-window snapshots that tell whether anything on screen changed.

One Xlib connection of its own per session, through ctypes: no process is started per request, so a key
and a resize are sent within a millisecond of the moment they are timed from.
"""

import ctypes
import threading
import time

import vistrel_screenshot
import vistrel_xlib


_XKB_USE_CORE_KBD = 0x0100


class Input:
    """Keys, resizes and snapshots on one display. Use as a context manager; closing restores the
    server's auto-repeat if it was turned off here."""

    def __init__(self, display):
        self.x11, self.xtst = vistrel_xlib.load()
        x = self.x11
        x.XResizeWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_uint]
        x.XkbGetAutoRepeatRate.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.POINTER(ctypes.c_uint),
                                           ctypes.POINTER(ctypes.c_uint)]
        vistrel_screenshot.declare(x)
        self.display = display
        self.dpy = vistrel_xlib.open_display(x, display)
        self.root = x.XDefaultRootWindow(self.dpy)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        if self.dpy:
            self.x11.XCloseDisplay(self.dpy)
            self.dpy = None

    def _code(self, key):
        return vistrel_xlib.keycode(self.x11, self.dpy, key)

    def _key(self, code, down):
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 1 if down else 0, 0)
        self.x11.XSync(self.dpy, 0)
        return time.monotonic()

    def tap(self, key):
        """Presses and releases `key`; gives the moment the press was sent."""
        code = self._code(key)
        sent = time.monotonic()
        self._key(code, True)
        self._key(code, False)
        return sent

    def repeat_rate(self):
        """(delay before the first repeat, interval between repeats) of the server's auto-repeat, in s."""
        delay, interval = ctypes.c_uint(), ctypes.c_uint()
        if not self.x11.XkbGetAutoRepeatRate(self.dpy, _XKB_USE_CORE_KBD, ctypes.byref(delay),
                                             ctypes.byref(interval)):
            raise RuntimeError("the X server gave no auto-repeat rate")
        return delay.value / 1000.0, interval.value / 1000.0

    def key_down(self, key):
        """Presses `key` and leaves it down (the server repeats it); gives the moment it was sent."""
        return self._key(self._code(key), True)

    def key_up(self, key):
        return self._key(self._code(key), False)

    def counter(self, key):
        """A KeyCounter of `key` on this display: the presses the server delivers while it runs."""
        return KeyCounter(self.display, key)

    def resize(self, wid, width, height):
        """Resizes the window as a window manager would; gives the moment the request reached the server."""
        self.x11.XResizeWindow(self.dpy, wid, width, height)
        self.x11.XSync(self.dpy, 0)
        return time.monotonic()

    def row(self, wid, y, width):
        """The colours of the window's row `y` from x = 0 to `width` - 1 as 8-bit RGB, or None when the
        window is gone. Reads 32-bit pixels, as every 24-bit TrueColor X server gives them."""
        data = self.snapshot(wid, width, 1, y)
        if data is None:
            return None
        return [(data[i + 2], data[i + 1], data[i]) for i in range(0, 4 * width, 4)]

    def snapshot(self, wid, width, height, y=0):
        """The window's pixels on the screen as raw bytes (for comparing with another snapshot), or None
        when the window is gone."""
        image = vistrel_screenshot.screen_image(self.x11, self.dpy, self.root, wid, 0, y, width, height)
        if image is None:
            return None
        try:
            im = image.contents
            if im.bits_per_pixel != 32:
                raise RuntimeError("the X server gives %d-bit pixels, not 32" % im.bits_per_pixel)
            return ctypes.string_at(im.data, im.bytes_per_line * im.height)
        finally:
            self.x11.XDestroyImage(image)


class _Range8(ctypes.Structure):
    _fields_ = [("first", ctypes.c_ubyte), ("last", ctypes.c_ubyte)]


class _Range16(ctypes.Structure):
    _fields_ = [("first", ctypes.c_ushort), ("last", ctypes.c_ushort)]


class _ExtRange(ctypes.Structure):
    _fields_ = [("ext_major", _Range8), ("ext_minor", _Range16)]


class _RecordRange(ctypes.Structure):
    _fields_ = [("core_requests", _Range8), ("core_replies", _Range8), ("ext_requests", _ExtRange),
                ("ext_replies", _ExtRange), ("delivered_events", _Range8), ("device_events", _Range8),
                ("errors", _Range8), ("client_started", ctypes.c_int), ("client_died", ctypes.c_int)]


class _InterceptData(ctypes.Structure):
    _fields_ = [("id_base", ctypes.c_ulong), ("server_time", ctypes.c_ulong), ("client_seq", ctypes.c_ulong),
                ("category", ctypes.c_int), ("client_swapped", ctypes.c_int),
                ("data", ctypes.POINTER(ctypes.c_ubyte)), ("data_len", ctypes.c_ulong)]


_RECORD_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(_InterceptData))
_KEY_PRESS = 2
_RECORD_FROM_SERVER = 0
_RECORD_START_OF_DATA = 4
_RECORD_ALL_CLIENTS = 3


class KeyCounter:
    """Counts the presses of one key that the X server processes, its own auto-repeats included, through
    the RECORD extension: `with KeyCounter(display, "l") as c: ...; c.presses`. Two connections of its
    own: one that the recording holds (served on a thread), one that starts and stops it."""

    def __init__(self, display, key):
        self.x11, self.xtst = vistrel_xlib.load()
        x, t = self.x11, self.xtst
        x.XFree.argtypes = [ctypes.c_void_p]
        t.XRecordAllocRange.restype = ctypes.POINTER(_RecordRange)
        t.XRecordCreateContext.restype = ctypes.c_ulong
        t.XRecordCreateContext.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(ctypes.c_ulong),
                                           ctypes.c_int, ctypes.POINTER(ctypes.POINTER(_RecordRange)),
                                           ctypes.c_int]
        t.XRecordEnableContext.argtypes = [ctypes.c_void_p, ctypes.c_ulong, _RECORD_CALLBACK, ctypes.c_void_p]
        t.XRecordDisableContext.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        t.XRecordFreeContext.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        t.XRecordFreeData.argtypes = [ctypes.POINTER(_InterceptData)]
        self.display = display
        self.presses = 0
        self.times = []
        self._control = self._data = None
        self._context = 0
        self._thread = None
        self._started = threading.Event()
        self._callback = _RECORD_CALLBACK(self._on_data)
        self._control = x.XOpenDisplay(display.encode())
        self._data = x.XOpenDisplay(display.encode())
        if not self._control or not self._data:
            self.close()
            raise RuntimeError("cannot open display " + display)
        self.code = x.XKeysymToKeycode(self._control, x.XStringToKeysym(key.encode()))

    def _on_data(self, _closure, data):
        d = data.contents
        # A device event is 32 bytes: its type, then the key code.
        if d.category == _RECORD_FROM_SERVER and d.data_len and d.data[0] & 0x7F == _KEY_PRESS \
                and d.data[1] == self.code:
            self.presses += 1
            self.times.append(time.monotonic())
        elif d.category == _RECORD_START_OF_DATA:
            self._started.set()
        self.xtst.XRecordFreeData(data)

    def __enter__(self):
        x, t = self.x11, self.xtst
        rng = t.XRecordAllocRange()
        if not rng:
            raise RuntimeError("XRecordAllocRange failed")
        rng.contents.device_events.first = _KEY_PRESS
        rng.contents.device_events.last = _KEY_PRESS
        clients = ctypes.c_ulong(_RECORD_ALL_CLIENTS)
        ranges = ctypes.pointer(rng)
        self._context = t.XRecordCreateContext(self._control, 0, ctypes.byref(clients), 1, ranges, 1)
        x.XFree(rng)
        x.XSync(self._control, 0)
        if not self._context:
            self.close()
            raise RuntimeError("the X server has no RECORD extension")
        self._thread = threading.Thread(
            target=lambda: t.XRecordEnableContext(self._data, self._context, self._callback, None), daemon=True)
        self._thread.start()
        # The recording starts when the server has taken the request, which a sync on the other connection
        # does not say; the server's first reply on the recording connection (start of data) does.
        if not self._started.wait(10.0):
            self.close()
            raise RuntimeError("the X server never started the recording")
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        x, t = self.x11, self.xtst
        if self._context and self._control:
            t.XRecordDisableContext(self._control, self._context)
            x.XSync(self._control, 0)
            if self._thread:
                self._thread.join(5.0)
            t.XRecordFreeContext(self._control, self._context)
            x.XSync(self._control, 0)
            self._context = 0
        for name in ("_data", "_control"):
            dpy = getattr(self, name)
            # A recording thread that never returned still holds its connection: leave that one open.
            if dpy and not (name == "_data" and self._thread and self._thread.is_alive()):
                x.XCloseDisplay(dpy)
            setattr(self, name, None)
