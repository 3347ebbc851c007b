"""Pictures of windows: a Screenshot record, reading one from a PPM, and reading a few pixels straight from
an X server's screen through libX11 (ctypes) in well under a millisecond."""

import ctypes

__all__ = ["Screenshot", "parse_ppm", "declare", "screen_image", "read_pixels"]


class Screenshot:
    """The pixels of one window as 8-bit RGB, rows from the top-left."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def row(self, y):
        return [self.pixel(x, y) for x in range(self.width)]

    def column(self, x):
        return [self.pixel(x, y) for y in range(self.height)]

    def save(self, path):
        """Writes the screenshot as a binary PPM (viewable, and convertible with ImageMagick)."""
        with open(path, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (self.width, self.height))
            f.write(self.rgb)


def parse_ppm(data):
    """The Screenshot in a binary PPM of 8-bit samples, as ImageMagick's `import ... ppm:-` writes it."""

    # P6 <w> <h> <maxval> then one white-space byte and the samples; comments do not occur in import's output.
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("unexpected screenshot format")
    width, height = int(fields[1]), int(fields[2])
    rgb = data[pos + 1:pos + 1 + width * height * 3]
    return Screenshot(width, height, rgb)


class _XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, as far as the colour masks; the rest is never read here.
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
        ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
        ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
    ]


def mask_to_8bit(value, mask):
    shift = (mask & -mask).bit_length() - 1
    top = mask >> shift
    return ((value & mask) >> shift) * 255 // top if top else 0


def declare(x11):
    """Declares the signatures of the libX11 calls that screen_image and read_pixels make."""
    x11.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                          ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                          ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong)]
    x11.XGetImage.restype = ctypes.POINTER(_XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XGetPixel.restype = ctypes.c_ulong
    x11.XGetPixel.argtypes = [ctypes.POINTER(_XImage), ctypes.c_int, ctypes.c_int]
    x11.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]


_Z_PIXMAP = 2


def screen_image(x11, dpy, root, wid, x, y, width, height):
    """What the screen shows in the width x height rectangle at (x, y) of window `wid`, as an XImage (a
    pointer, for XDestroyImage to free); None when the window is gone. `x11` has been through declare()."""
    # Reading from the root window at the window's place gives what is on the screen there, and a
    # window that has gone away makes the translation fail instead of the image request.
    rx, ry, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
    if not x11.XTranslateCoordinates(dpy, wid, root, x, y, ctypes.byref(rx),
                                     ctypes.byref(ry), ctypes.byref(child)):
        return None
    return x11.XGetImage(dpy, root, rx.value, ry.value, width, height, 0xFFFFFFFF, _Z_PIXMAP) or None


def read_pixels(x11, dpy, root, wid, x, y, width, height):
    """The 8-bit RGB colours of a width x height rectangle at (x, y) of window `wid`, as on the screen, row
    by row; None when the window is gone. `x11` has been through declare()."""
    image = screen_image(x11, dpy, root, wid, x, y, width, height)
    if image is None:
        return None
    try:
        im = image.contents
        out = []
        for j in range(height):
            for i in range(width):
                v = x11.XGetPixel(image, i, j)
                out.append((mask_to_8bit(v, im.red_mask), mask_to_8bit(v, im.green_mask),
                            mask_to_8bit(v, im.blue_mask)))
        return out
    finally:
        x11.XDestroyImage(image)
