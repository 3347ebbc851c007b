"""The folder of test pictures that every viewer is driven through.

Each picture has a dominant colour of its own, far from every other one and from the dark backgrounds of
the viewers' empty windows, so that one pixel read from the screen tells which picture is shown. The
photos carry a cloudy texture and fine grain, so that they compress and decode like camera pictures
rather than like flat colour. ImageMagick's `convert` from Debian makes them.
"""

import concurrent.futures
import json
import math
import os
import re
import shutil
import subprocess

CONVERT = "/usr/bin/convert"
# Debian's ImageMagick 6 reads its limits and its rules for coders and paths from here.
SYSTEM_POLICY = "/etc/ImageMagick-6/policy.xml"
# Debian caps a convert at 256 MiB of memory and 128 million pixels, too little for a 100-megapixel
# picture: its 16-bit pixel cache alone takes 800 MB, and a texture, its grain and the colour laid over it
# take three of those at once. Below these, the cache stays in memory rather than spilling into /tmp.
LARGE_LIMITS = {"memory": "4GiB", "map": "8GiB", "disk": "16GiB", "area": "1GP", "width": "64KP",
                "height": "64KP"}

# Seven corners of the colour cube, each channel 40 or 200: every two differ by 160 in some channel.
RED, GREEN, BLUE = (200, 40, 40), (40, 200, 40), (40, 40, 200)
YELLOW, MAGENTA, CYAN, GREY = (200, 200, 40), (200, 40, 200), (40, 200, 200), (200, 200, 200)

# A screen pixel counts as a picture's colour when no channel is further than this from it; the texture
# stays well inside it, and every other picture's colour is outside it.
TOLERANCE = 70
# No picture has a pixel this bright in every channel.
WHITE_CANVAS = 240


class Picture:
    """One file of the folder: its name, its kind (the group its step latency is reported under), its
    dominant colour and its size in pixels."""

    def __init__(self, name, kind, colour, width, height):
        self.name, self.kind, self.colour = name, kind, colour
        self.width, self.height = width, height

    def as_dict(self):
        return {"name": self.name, "kind": self.kind, "colour": list(self.colour), "width": self.width,
                "height": self.height}


# The kinds, in the order in which the report lists them.
KINDS = ("jpeg", "png16", "webp", "small_png")


def plan(megapixels):
    """The pictures of a folder whose photos have about `megapixels` million pixels (3:2), sorted as the
    viewers sort them (byte by byte by name)."""
    def size(mp):
        width = max(2, round(math.sqrt(mp * 1e6 * 1.5)))
        return width, max(2, round(width / 1.5))

    photo = size(megapixels)
    return [
        Picture("01-photo.jpg", "jpeg", RED, *photo),
        Picture("02-photo.jpg", "jpeg", GREEN, *photo),
        Picture("03-photo.jpg", "jpeg", BLUE, *photo),
        Picture("04-photo.jpg", "jpeg", YELLOW, *photo),
        Picture("05-deep.png", "png16", MAGENTA, *size(megapixels / 4)),
        # WebP holds at most 16383 pixels a side.
        Picture("06-large.webp", "webp", CYAN, *size(min(megapixels / 2, 16383 * 16383 / 1.5 / 1e6))),
        Picture("07-small.png", "small_png", GREY, 320, 200),
    ]


_PREFIXES = {"": 0, "K": 1, "M": 2, "G": 3, "T": 4, "P": 5, "E": 6}


def _limit_value(text):
    """A resource limit as a number (1GiB, 128MP, 16KP, 1000), or None when it is not one."""
    match = re.fullmatch(r"\s*([0-9.]+)\s*([KMGTPE]?)(i?)[BP]?\s*", text)
    if not match:
        return None
    try:
        number = float(match.group(1))
    except ValueError:
        return None
    return number * (1024 if match.group(3) else 1000) ** _PREFIXES[match.group(2)]


def policy_text(system_text, limits=LARGE_LIMITS):
    """The text of an ImageMagick policy: `system_text` with each resource limit that it sets and `limits`
    names raised to the value there. A limit already higher or not a plain figure, every other rule (those
    on coders, paths and delegates above all) and everything commented out stay as they are; a limit the
    system text does not set is not added, since ImageMagick's own default for it may be higher."""
    def raise_limit(match):
        tag = match.group(0)
        name = re.search(r'\bname\s*=\s*"([^"]*)"', tag)
        value = re.search(r'\bvalue\s*=\s*"([^"]*)"', tag)
        if not name or not value or name.group(1) not in limits:
            return tag
        # A value not read as a number (a percentage, "unlimited") is left alone rather than lowered.
        have, want = _limit_value(value.group(1)), _limit_value(limits[name.group(1)])
        if have is None or want is None or have >= want:
            return tag
        return tag[:value.start(1)] + limits[name.group(1)] + tag[value.end(1):]

    def in_rules(part):
        return re.sub(r'<policy\b[^>]*\bdomain\s*=\s*"resource"[^>]*>', raise_limit, part)

    # Comments hold examples and rules switched off; they are kept word for word.
    parts = re.split(r"(<!--.*?-->)", system_text, flags=re.DOTALL)
    return "".join(part if part.startswith("<!--") else in_rules(part) for part in parts)


def convert_env(folder, system_policy=SYSTEM_POLICY, limits=LARGE_LIMITS):
    """The environment to run convert in: ImageMagick's own threads limited, so that parallel jobs do not
    oversubscribe a shared machine, and, when the system policy is there, a copy of it with the resource
    limits raised (policy_text) written into `folder`, which convert reads before the system's."""
    env = dict(os.environ, MAGICK_THREAD_LIMIT="2")
    try:
        with open(system_policy) as f:
            text = policy_text(f.read(), limits)
    except OSError:
        return env
    os.makedirs(folder, exist_ok=True)
    part = os.path.join(folder, "policy.xml.part")
    with open(part, "w") as f:
        f.write(text)
    os.replace(part, os.path.join(folder, "policy.xml"))
    env["MAGICK_CONFIGURE_PATH"] = os.pathsep.join(p for p in (folder, os.environ.get("MAGICK_CONFIGURE_PATH"))
                                                   if p)
    return env


def _command(picture, path, seed):
    w, h = picture.width, picture.height
    colour = "rgb(%d,%d,%d)" % picture.colour
    # The cloud texture is drawn small and enlarged: plasma at full size would take minutes.
    texture = ["-size", "%dx%d" % (max(2, w // 4), max(2, h // 4)), "-seed", str(seed),
               "plasma:grey35-grey65", "-blur", "0x2", "-resize", "%dx%d!" % (w, h)]
    if picture.kind in ("jpeg", "webp"):
        texture += ["-attenuate", "1.0", "+noise", "Gaussian"]
    tinted = texture + ["(", "-size", "%dx%d" % (w, h), "xc:" + colour, ")", "+swap", "-compose", "SoftLight",
                        "-composite"]
    if picture.kind == "jpeg":
        out = ["-quality", "90", path]
    elif picture.kind == "png16":
        out = ["-depth", "16", "PNG48:" + path]
    elif picture.kind == "webp":
        out = ["-quality", "85", path]
    else:
        out = ["PNG24:" + path]
    return [CONVERT] + tinted + out


def ensure_folder(folder, megapixels, jobs=4):
    """Makes the pictures in `folder` unless it already holds them for the same size (a stamp file beside
    the folder, FOLDER.json, records what was made). Gives the list of pictures. Raises RuntimeError when
    convert fails."""
    pictures = plan(megapixels)
    stamp_path = os.path.normpath(folder) + ".json"
    wanted = {"megapixels": megapixels, "pictures": [p.as_dict() for p in pictures]}
    try:
        with open(stamp_path) as f:
            if json.load(f) == wanted and all(os.path.exists(os.path.join(folder, p.name)) for p in pictures):
                return pictures
    except (OSError, ValueError):
        pass
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    env = convert_env(os.path.join(os.path.dirname(os.path.abspath(folder)), "imagemagick"))

    def make(item):
        seed, picture = item
        path = os.path.join(folder, picture.name)
        done = subprocess.run(_command(picture, path, seed), env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=300)
        if done.returncode != 0 or not os.path.exists(path):
            raise RuntimeError("convert failed for %s: %s" % (picture.name, done.stderr.decode(errors="replace")))

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        list(pool.map(make, enumerate(pictures, start=1)))
    with open(stamp_path, "w") as f:
        json.dump(wanted, f)
    return pictures


def classify(rgb, pictures):
    """The picture whose dominant colour the screen colour `rgb` shows, or None. A near-white colour is
    never a picture: it is the canvas that some viewers show while they load (imv's), and it lies within
    the tolerance of the grey picture."""
    if rgb is None or min(rgb) >= WHITE_CANVAS:
        return None
    for picture in pictures:
        if max(abs(a - b) for a, b in zip(rgb, picture.colour)) <= TOLERANCE:
            return picture
    return None


# The folder that a key is held down in: HOLD_COUNT links to the four photos in turn, so that every step
# lands on a 24-megapixel JPEG of another colour than the one before, and a held key never reaches the end.
HOLD_COUNT = 40
# How long the next-image key is held down in it.
HOLD_SECONDS = 2.0


def hold_names(count=HOLD_COUNT):
    return ["h%02d.jpg" % i for i in range(count)]


def ensure_hold_folder(folder, pictures_folder, pictures):
    """Makes (or keeps) the folder of links to the photos of `pictures` in `pictures_folder`; gives, for
    each position in the viewers' order, the picture shown there."""
    photos = [p for p in pictures if p.kind == "jpeg"]
    names = hold_names()
    os.makedirs(folder, exist_ok=True)
    for i, name in enumerate(names):
        path = os.path.join(folder, name)
        target = os.path.join(os.path.abspath(pictures_folder), photos[i % len(photos)].name)
        if os.path.islink(path) and os.readlink(path) == target:
            continue
        if os.path.lexists(path):
            os.remove(path)
        os.symlink(target, path)
    return [photos[i % len(photos)] for i in range(len(names))]


# The large folder: this many small pictures, and this many other entries (text files and folders).
LARGE_IMAGES = 10000
LARGE_OTHERS = 1000
LARGE_PICTURE = Picture("img-00000.png", "small_png", YELLOW, 320, 200)


def ensure_large_folder(folder, images=LARGE_IMAGES, others=LARGE_OTHERS):
    """Makes (or keeps) a folder of `images` copies of one small PNG and `others` entries that are no
    images: text files, and one in ten of them folders. Gives the picture every image shows."""
    stamp_path = os.path.normpath(folder) + ".json"
    wanted = {"images": images, "others": others, "picture": LARGE_PICTURE.as_dict()}
    try:
        with open(stamp_path) as f:
            if json.load(f) == wanted and os.path.isdir(folder):
                return LARGE_PICTURE
    except (OSError, ValueError):
        pass
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    first = os.path.join(folder, LARGE_PICTURE.name)
    done = subprocess.run(_command(LARGE_PICTURE, first, 99), stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=120)
    if done.returncode != 0 or not os.path.exists(first):
        raise RuntimeError("convert failed for %s: %s" % (first, done.stderr.decode(errors="replace")))
    with open(first, "rb") as f:
        data = f.read()
    for i in range(1, images):
        with open(os.path.join(folder, "img-%05d.png" % i), "wb") as f:
            f.write(data)
    for i in range(others):
        if i % 10 == 0:
            os.mkdir(os.path.join(folder, "dir-%04d" % i))
        else:
            with open(os.path.join(folder, "note-%04d.txt" % i), "w") as f:
                f.write("not a picture\n")
    with open(stamp_path, "w") as f:
        json.dump(wanted, f)
    return LARGE_PICTURE
