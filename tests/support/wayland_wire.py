"""A small Wayland client speaking the wire protocol over the compositor's socket: enough to be one virtual
keyboard and one virtual pointer for a whole test (zwp_virtual_keyboard_manager_v1 and
zwlr_virtual_pointer_manager_v1, as sway offers them), and to read a few pixels of the output quickly
(zwlr_screencopy_manager_v1 into a wl_shm buffer).

Each message is an object id, then its size in bytes (upper 16 bits) and opcode (lower 16 bits), then the
arguments, each padded to 4 bytes: integers as they are, fixed-point numbers as 24.8, strings as a length
that counts the closing NUL followed by the bytes. File descriptors travel beside the bytes (SCM_RIGHTS).
The request numbers below are the positions of the requests in each interface's definition.
"""

import array
import ctypes
import ctypes.util
import os
import socket
import struct
import time

# Requests by interface: (interface, request) -> opcode.
_DISPLAY_SYNC, _DISPLAY_GET_REGISTRY = 0, 1
_REGISTRY_BIND = 0
_KEYBOARD_MANAGER_CREATE = 0
_KEYBOARD_KEYMAP, _KEYBOARD_KEY, _KEYBOARD_MODIFIERS = 0, 1, 2
_POINTER_MANAGER_CREATE = 0
_POINTER_MOTION_ABSOLUTE, _POINTER_BUTTON, _POINTER_AXIS, _POINTER_FRAME = 1, 2, 3, 4
_POINTER_AXIS_SOURCE, _POINTER_AXIS_DISCRETE = 5, 7

_SHM_CREATE_POOL = 0
_POOL_CREATE_BUFFER, _POOL_DESTROY = 0, 1
_BUFFER_DESTROY = 0
_SCREENCOPY_CAPTURE_OUTPUT_REGION = 1
_FRAME_COPY, _FRAME_DESTROY = 0, 1
_FRAME_BUFFER, _FRAME_FLAGS, _FRAME_READY, _FRAME_FAILED = 0, 1, 2, 3
_FRAME_FLAG_Y_INVERT = 1
# wl_shm formats whose pixels are 32-bit little-endian words with red in bits 16 to 23, green in 8 to 15
# and blue in 0 to 7: ARGB8888 and XRGB8888.
_SHM_FORMATS_XRGB = (0, 1)

_KEYMAP_FORMAT_XKB_V1 = 1
_AXIS_VERTICAL = 0
_AXIS_SOURCE_WHEEL = 0

# Linux input event codes (linux/input-event-codes.h) of the keys the tests use; the keymap maps them.
KEY_CODES = {
    "Escape": 1, "minus": 12, "equal": 13, "BackSpace": 14, "Tab": 15, "Return": 28, "space": 57,
    "bracketleft": 26, "bracketright": 27, "semicolon": 39, "apostrophe": 40, "grave": 41, "backslash": 43,
    "comma": 51, "period": 52, "slash": 53, "Left": 105, "Right": 106, "Up": 103, "Down": 108,
    "Home": 102, "End": 107, "shift": 42, "ctrl": 29, "alt": 56, "super": 125,
}
KEY_CODES.update({str((i + 1) % 10): 2 + i for i in range(10)})
KEY_CODES.update(zip("qwertyuiop", range(16, 26)))
KEY_CODES.update(zip("asdfghjkl", range(30, 39)))
KEY_CODES.update(zip("zxcvbnm", range(44, 51)))

_SEAT_GET_KEYBOARD = 1
_WL_KEYBOARD_REPEAT_INFO = 5

_MODIFIER_NAMES = {"shift": b"Shift", "ctrl": b"Control", "alt": b"Mod1", "super": b"Mod4"}
_BTN_LEFT = 0x110


class WaylandError(RuntimeError):
    pass


def _pad(data):
    return data + b"\0" * (-len(data) % 4)


def _string(text):
    data = text.encode() + b"\0"
    return struct.pack("<I", len(data)) + _pad(data)


def _fixed(value):
    return struct.pack("<i", int(round(value * 256)))


def _uints(*values):
    return struct.pack("<%dI" % len(values), *values)


_KEYMAP_SOURCE = """xkb_keymap {
  xkb_keycodes { include "evdev+aliases(qwerty)" };
  xkb_types { include "complete" };
  xkb_compat { include "complete" };
  xkb_symbols { include "pc+us+inet(evdev)" %s };
};
"""


def compile_keymap(extra_symbols=""):
    """The text of an xkb keymap for a US pc105 keyboard, compiled by libxkbcommon, with `extra_symbols`
    (xkb symbol statements such as 'key <AC09> { [ l, exclam ] };') in place of the US keys they name; and
    the masks of the modifiers by name ("shift", "ctrl", "alt", "super")."""
    xkb = ctypes.CDLL(ctypes.util.find_library("xkbcommon") or "libxkbcommon.so.0")
    libc = ctypes.CDLL(None)
    xkb.xkb_context_new.restype = ctypes.c_void_p
    xkb.xkb_context_new.argtypes = [ctypes.c_int]
    xkb.xkb_keymap_new_from_string.restype = ctypes.c_void_p
    xkb.xkb_keymap_new_from_string.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_int]
    xkb.xkb_keymap_get_as_string.restype = ctypes.c_void_p
    xkb.xkb_keymap_get_as_string.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xkb.xkb_keymap_mod_get_index.restype = ctypes.c_uint
    xkb.xkb_keymap_mod_get_index.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    xkb.xkb_keymap_unref.argtypes = [ctypes.c_void_p]
    xkb.xkb_context_unref.argtypes = [ctypes.c_void_p]
    libc.free.argtypes = [ctypes.c_void_p]
    context = xkb.xkb_context_new(0)
    if not context:
        raise WaylandError("libxkbcommon has no context")
    try:
        source = (_KEYMAP_SOURCE % extra_symbols).encode()
        keymap = xkb.xkb_keymap_new_from_string(context, source, _KEYMAP_FORMAT_XKB_V1, 0)
        if not keymap:
            raise WaylandError("libxkbcommon cannot compile the keymap")
        try:
            text_pointer = xkb.xkb_keymap_get_as_string(keymap, _KEYMAP_FORMAT_XKB_V1)
            text = ctypes.string_at(text_pointer)
            libc.free(text_pointer)
            masks = {name: 1 << xkb.xkb_keymap_mod_get_index(keymap, xkb_name)
                     for name, xkb_name in _MODIFIER_NAMES.items()}
            return text, masks
        finally:
            xkb.xkb_keymap_unref(keymap)
    finally:
        xkb.xkb_context_unref(context)


class Connection:
    """One client connection: the registry's globals, and requests sent with a round trip where the caller
    needs the compositor to have handled them. A protocol error from the compositor raises WaylandError."""

    def __init__(self, socket_path, timeout=10.0):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(socket_path)
        self._next_id = 2  # 1 is wl_display
        self._buffer = b""
        self._waiting = set()
        self._done = set()
        self.handlers = {}  # object id -> function(opcode, body) for the events of that object
        self.globals = {}  # interface -> (name, version)
        self.registry = self.new_id()
        self.send(1, _DISPLAY_GET_REGISTRY, _uints(self.registry))
        self.roundtrip()

    def close(self):
        self.sock.close()

    def new_id(self):
        self._next_id += 1
        return self._next_id - 1

    def send(self, object_id, opcode, payload=b"", fds=()):
        header = struct.pack("<II", object_id, ((8 + len(payload)) << 16) | opcode)
        ancillary = [(socket.SOL_SOCKET, socket.SCM_RIGHTS, array.array("i", fds))] if fds else []
        try:
            self.sock.sendmsg([header + payload], ancillary)
        except (BrokenPipeError, ConnectionResetError):
            # The compositor closes a client's connection right after sending it a protocol error, so a
            # request sent after a faulty one can find the connection gone. What it sent before closing is
            # still to be read: the error among it is what to raise.
            while True:
                self._read()

    def bind(self, interface, version):
        if interface not in self.globals:
            raise WaylandError("the compositor offers no %s" % interface)
        name, offered = self.globals[interface]
        object_id = self.new_id()
        self.send(self.registry, _REGISTRY_BIND,
                  _uints(name) + _string(interface) + _uints(min(version, offered), object_id))
        return object_id

    def roundtrip(self):
        """Waits until the compositor has handled every request sent so far."""
        callback = self.new_id()
        self._waiting.add(callback)
        self.send(1, _DISPLAY_SYNC, _uints(callback))
        while callback not in self._done:
            self._read()
        self._done.discard(callback)

    def _read(self):
        try:
            chunk = self.sock.recv(65536)
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            raise WaylandError("the compositor closed the connection")
        self._buffer += chunk
        while len(self._buffer) >= 8:
            object_id, word = struct.unpack_from("<II", self._buffer)
            size, opcode = word >> 16, word & 0xFFFF
            if len(self._buffer) < size:
                break
            body, self._buffer = self._buffer[8:size], self._buffer[size:]
            self._event(object_id, opcode, body)

    def _event(self, object_id, opcode, body):
        if object_id == 1 and opcode == 0:  # wl_display.error: object, code, message
            failed, code, length = struct.unpack_from("<III", body)
            message = body[12:12 + length - 1].decode(errors="replace")
            raise WaylandError("protocol error %d on object %d: %s" % (code, failed, message))
        if object_id == self.registry and opcode == 0:  # wl_registry.global: name, interface, version
            name, length = struct.unpack_from("<II", body)
            interface = body[8:8 + length - 1].decode()
            (version,) = struct.unpack_from("<I", body, 8 + length + (-length % 4))
            self.globals[interface] = (name, version)
        elif object_id in self._waiting:  # wl_callback.done
            self._waiting.discard(object_id)
            self._done.add(object_id)
        elif object_id in self.handlers:
            self.handlers[object_id](opcode, body)

    def dispatch_until(self, predicate):
        """Reads and handles events until predicate() is true."""
        while not predicate():
            self._read()


def _millis():
    return int(time.monotonic() * 1000) & 0xFFFFFFFF


class VirtualInput:
    """One virtual keyboard (with a US keymap) and one virtual pointer on the compositor's seat, kept for the
    whole session, so that the compositor and the programs see one steady device of each kind."""

    def __init__(self, socket_path, width, height):
        self.width, self.height = width, height
        self.wire = Connection(socket_path)
        seat = self.wire.bind("wl_seat", 1)
        keyboards = self.wire.bind("zwp_virtual_keyboard_manager_v1", 1)
        pointers = self.wire.bind("zwlr_virtual_pointer_manager_v1", 1)
        self.keyboard = self.wire.new_id()
        self.wire.send(keyboards, _KEYBOARD_MANAGER_CREATE, _uints(seat, self.keyboard))
        self.set_keymap()
        self.pointer = self.wire.new_id()
        self.wire.send(pointers, _POINTER_MANAGER_CREATE, _uints(seat, self.pointer))
        self.wire.roundtrip()
        self._held = 0

    def close(self):
        self.wire.close()

    def set_keymap(self, extra_symbols=""):
        """Gives the keyboard the US keymap with `extra_symbols` in place of the keys they name (see
        compile_keymap); the compositor passes it on to its clients."""
        keymap, self.masks = compile_keymap(extra_symbols)
        fd = os.memfd_create("keymap", os.MFD_CLOEXEC)
        try:
            os.write(fd, keymap + b"\0")
            self.wire.send(self.keyboard, _KEYBOARD_KEYMAP, _uints(_KEYMAP_FORMAT_XKB_V1, len(keymap) + 1),
                           fds=(fd,))
        finally:
            os.close(fd)
        self.wire.roundtrip()

    def _key(self, name, pressed):
        if name not in KEY_CODES:
            raise ValueError("no key code for %r" % name)
        self.wire.send(self.keyboard, _KEYBOARD_KEY, _uints(_millis(), KEY_CODES[name], 1 if pressed else 0))
        if name in self.masks:
            self._held = self._held | self.masks[name] if pressed else self._held & ~self.masks[name]
            self.wire.send(self.keyboard, _KEYBOARD_MODIFIERS, _uints(self._held, 0, 0, 0))

    def key_down(self, name):
        """Presses a key and leaves it down; gives the time.monotonic() at which the compositor had taken it."""
        self._key(name, True)
        self.wire.roundtrip()
        return time.monotonic()

    def key_up(self, name):
        self._key(name, False)
        self.wire.roundtrip()
        return time.monotonic()

    def tap(self, combination):
        """Presses and releases a key with its modifiers ("l", "shift+l", "ctrl+q", "Right"); gives the
        time.monotonic() at which the key's press was sent."""
        *modifiers, name = combination.split("+")
        for m in modifiers:
            self._key(m, True)
        sent = time.monotonic()
        self._key(name, True)
        self._key(name, False)
        for m in reversed(modifiers):
            self._key(m, False)
        self.wire.roundtrip()
        return sent

    def move(self, x, y):
        """Puts the pointer at (x, y) of the output."""
        self.wire.send(self.pointer, _POINTER_MOTION_ABSOLUTE, _uints(_millis(), x, y, self.width, self.height))
        self.wire.send(self.pointer, _POINTER_FRAME)
        self.wire.roundtrip()

    def wheel(self, down=True, notches=1):
        """Turns the wheel by whole notches, towards the user (down) or away from the user."""
        sign = 1 if down else -1
        for _ in range(notches):
            self.wire.send(self.pointer, _POINTER_AXIS_SOURCE, _uints(_AXIS_SOURCE_WHEEL))
            self.wire.send(self.pointer, _POINTER_AXIS, _uints(_millis(), _AXIS_VERTICAL) + _fixed(15 * sign))
            self.wire.send(self.pointer, _POINTER_AXIS_DISCRETE,
                           _uints(_millis(), _AXIS_VERTICAL) + _fixed(15 * sign) + struct.pack("<i", sign))
            self.wire.send(self.pointer, _POINTER_FRAME)
        self.wire.roundtrip()

    def click(self, button=_BTN_LEFT):
        for state in (1, 0):
            self.wire.send(self.pointer, _POINTER_BUTTON, _uints(_millis(), button, state))
            self.wire.send(self.pointer, _POINTER_FRAME)
        self.wire.roundtrip()


def repeat_info(socket_path):
    """(delay before the first repeat, interval between repeats) in seconds, as the compositor tells its
    clients' keyboards (wl_keyboard.repeat_info) for the seat's current keyboard; None when it tells none
    or turns repeating off."""
    wire = Connection(socket_path)
    try:
        if wire.globals.get("wl_seat", (0, 0))[1] < 4:
            raise WaylandError("the compositor offers no wl_seat of version 4 or later: no repeat info")
        seat = wire.bind("wl_seat", 4)
        keyboard = wire.new_id()
        info = []

        def on_keyboard(opcode, body):
            if opcode == _WL_KEYBOARD_REPEAT_INFO:
                info.append(struct.unpack_from("<ii", body))

        wire.handlers[keyboard] = on_keyboard
        wire.send(seat, _SEAT_GET_KEYBOARD, _uints(keyboard))
        wire.roundtrip()
    finally:
        wire.close()
    if not info or info[-1][0] <= 0:
        return None
    rate, delay = info[-1]
    return delay / 1000.0, 1.0 / rate


class ScreenReader:
    """Reads rectangles of the output through wlr-screencopy into a shared-memory buffer of its own: no
    process is started per read, so a test can poll a few pixels every couple of milliseconds. The
    compositor copies at its next output frame, so a read takes up to one refresh period."""

    def __init__(self, socket_path):
        self.wire = Connection(socket_path)
        self.shm = self.wire.bind("wl_shm", 1)
        self.output = self.wire.bind("wl_output", 1)
        self.manager = self.wire.bind("zwlr_screencopy_manager_v1", 1)
        self.wire.roundtrip()
        self._buffer = None  # (format, width, height, stride, buffer id, pool id, fd, size)

    def close(self):
        self._drop_buffer()
        self.wire.close()

    def _drop_buffer(self):
        if self._buffer:
            *_, buffer, pool, fd, _ = self._buffer
            self.wire.send(buffer, _BUFFER_DESTROY)
            self.wire.send(pool, _POOL_DESTROY)
            os.close(fd)
            self._buffer = None

    def _buffer_for(self, shape):
        if self._buffer and self._buffer[:4] == shape:
            return self._buffer
        self._drop_buffer()
        shm_format, width, height, stride = shape
        size = stride * height
        fd = os.memfd_create("screencopy", os.MFD_CLOEXEC)
        os.ftruncate(fd, size)
        pool, buffer = self.wire.new_id(), self.wire.new_id()
        self.wire.send(self.shm, _SHM_CREATE_POOL, _uints(pool) + struct.pack("<i", size), fds=(fd,))
        self.wire.send(pool, _POOL_CREATE_BUFFER, _uints(buffer) + struct.pack("<iiii", 0, width, height, stride)
                       + _uints(shm_format))
        self._buffer = shape + (buffer, pool, fd, size)
        return self._buffer

    def read(self, x, y, width, height):
        """The pixels of the output's rectangle as a list of rows of (r, g, b); None when the compositor
        could not copy it (a rectangle outside the output, say)."""
        copied = self.read_raw(x, y, width, height)
        if copied is None:
            return None
        data, w, h, stride, inverted = copied
        rows = []
        for j in range(h):
            words = struct.unpack_from("<%dI" % w, data, j * stride)
            rows.append([((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF) for v in words])
        if inverted:
            rows.reverse()
        return rows

    def read_raw(self, x, y, width, height):
        """The output's rectangle as the compositor copied it: (bytes of 32-bit XRGB words, width, height,
        stride, whether the rows run bottom to top); None when it could not copy it. For comparing two
        copies of a large rectangle without unpacking them."""
        frame = self.wire.new_id()
        state = {}

        def on_frame(opcode, body):
            if opcode == _FRAME_BUFFER:
                state["shape"] = struct.unpack_from("<IIII", body)
            elif opcode == _FRAME_FLAGS:
                (state["flags"],) = struct.unpack_from("<I", body)
            elif opcode == _FRAME_READY:
                state["ready"] = True
            elif opcode == _FRAME_FAILED:
                state["failed"] = True

        self.wire.handlers[frame] = on_frame
        try:
            self.wire.send(self.manager, _SCREENCOPY_CAPTURE_OUTPUT_REGION,
                           _uints(frame, 0, self.output) + struct.pack("<iiii", x, y, width, height))
            self.wire.dispatch_until(lambda: "shape" in state or "failed" in state)
            if "failed" in state:
                return None
            shm_format, w, h, stride = state["shape"]
            if shm_format not in _SHM_FORMATS_XRGB:
                raise WaylandError("screencopy offers wl_shm format %#x only" % shm_format)
            *_, buffer, _pool, fd, size = self._buffer_for(state["shape"])
            self.wire.send(frame, _FRAME_COPY, _uints(buffer))
            self.wire.dispatch_until(lambda: "ready" in state or "failed" in state)
            if "failed" in state:
                return None
            data = os.pread(fd, size, 0)
        finally:
            self.wire.send(frame, _FRAME_DESTROY)
            del self.wire.handlers[frame]
        return data, w, h, stride, bool(state.get("flags", 0) & _FRAME_FLAG_Y_INVERT)
