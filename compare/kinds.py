"""The kinds comparison: every kind of picture a user meets, at sizes from 1 to 100 megapixels, each viewer
stepping through a folder of that kind and size alone, set against the floors of a step measured in the
same run (bench/step_floors).

    compare/compare.py --kinds [--kind-list png_rgb,jpeg,...] [--sizes 1,6,24,100] [--steps K] [--out DIR]

For each kind and size a folder holds three pictures of it in three colours. Each viewer is started on
each folder in turn (the viewers taking turns folder by folder, so that a change in the machine's load
falls on all of them), opens it, and steps through it `steps` times; the median and range of those steps,
the peak memory of the process (VmHWM) and what it holds once the last step has settled (VmRSS) are kept.
step_floors then times, on the first picture of each folder, the read into warm memory, the imaging
layer's fastest decode at the size galvon decodes the picture to, galvon's own decode path, orlisk's whole
decode and its texture upload. kinds.md in the output folder has the table: each viewer's median step
with its range, each program's floor and its step as a share of it and of the fastest peer's, and each
viewer's peak memory against feh's.
"""

import concurrent.futures
import json
import math
import os
import statistics
import struct
import subprocess
import sys
import time

import drive
import pictures as pics
from vistrel_x import XSession

CONVERT = pics.CONVERT

# (kind, what the table calls it, file name ending, convert's output options, its output prefix).
# TIFF files carry a name the folder scan lists (the programs and the peers tell formats by content).
KINDS = (
    ("png_rgb", "PNG 8-bit RGB", ".png", [], "PNG24:"),
    ("png_rgba", "PNG 8-bit RGBA", ".png", [], "PNG32:"),
    ("png_palette", "PNG palette", ".png", [], "PNG8:"),
    ("png16", "PNG 16-bit RGB", ".png", ["-depth", "16"], "PNG48:"),
    ("jpeg", "JPEG baseline", ".jpg", ["-quality", "90"], ""),
    ("jpeg_progressive", "JPEG progressive", ".jpg", ["-quality", "90", "-interlace", "Plane"], ""),
    ("jpeg_exif", "JPEG, EXIF-rotated", ".jpg", ["-quality", "90"], ""),
    ("gif", "GIF", ".gif", [], "GIF:"),
    ("webp_lossy", "WebP lossy", ".webp", ["-quality", "85"], ""),
    ("webp_lossless", "WebP lossless", ".webp", ["-define", "webp:lossless=true"], ""),
    ("tiff_lzw", "TIFF LZW (named .png)", ".png", ["-depth", "8", "-compress", "LZW"], "TIFF:"),
    ("tiff_deflate", "TIFF Deflate (named .png)", ".png", ["-depth", "8", "-compress", "Zip"], "TIFF:"),
    ("bmp", "BMP 24-bit", ".bmp", [], "BMP3:"),
)
KIND_NAMES = tuple(k[0] for k in KINDS)
SIZES = (1.0, 6.0, 24.0, 100.0)
COLOURS = (pics.RED, pics.GREEN, pics.BLUE)
# WebP holds at most this many pixels a side.
WEBP_MAX_SIDE = 16383
STEPS = 6
# After the last step, the memory a viewer holds between steps is read once this long has passed.
SETTLED = 1.0


def dimensions(megapixels):
    """A 3:2 picture of about `megapixels` million pixels."""
    width = max(2, round(math.sqrt(megapixels * 1e6 * 1.5)))
    return width, max(2, round(width / 1.5))


def _size_name(megapixels):
    return ("%g" % megapixels).replace(".", "_") + "mp"


def folder_plan(kind, megapixels):
    """The three pictures of one folder."""
    ext = next(k[2] for k in KINDS if k[0] == kind)
    width, height = dimensions(megapixels)
    if kind.startswith("webp") and max(width, height) > WEBP_MAX_SIDE:
        scale = WEBP_MAX_SIDE / max(width, height)
        width, height = round(width * scale), round(height * scale)
    return [pics.Picture("%d-%s%s" % (i + 1, kind, ext), kind, colour, width, height)
            for i, colour in enumerate(COLOURS)]


def _exif_orientation_segment(orientation):
    """An APP1 segment holding an EXIF block whose only tag is the orientation."""
    ifd = struct.pack(">H", 1) + struct.pack(">HHIHH", 0x0112, 3, 1, orientation, 0) + struct.pack(">I", 0)
    tiff = b"MM\x00\x2a" + struct.pack(">I", 8) + ifd
    body = b"Exif\x00\x00" + tiff
    return b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body


def add_exif_orientation(path, orientation=6):
    """Puts an EXIF orientation right after the start of the JPEG at `path`."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"\xff\xd8":
        raise RuntimeError("%s is not a JPEG" % path)
    with open(path, "wb") as f:
        f.write(data[:2] + _exif_orientation_segment(orientation) + data[2:])


def _base_command(colour, width, height, seed, path):
    # As the comparison's photos: a cloud texture drawn small and enlarged, grain, and the colour over it.
    texture = ["-size", "%dx%d" % (max(2, width // 4), max(2, height // 4)), "-seed", str(seed),
               "plasma:grey35-grey65", "-blur", "0x2", "-resize", "%dx%d!" % (width, height),
               "-attenuate", "1.0", "+noise", "Gaussian"]
    return [CONVERT] + texture + ["(", "-size", "%dx%d" % (width, height), "xc:rgb(%d,%d,%d)" % colour, ")",
                                  "+swap", "-compose", "SoftLight", "-composite", "-depth", "16", path]


def _run(command, what, env):
    done = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=1800)
    if done.returncode != 0:
        raise RuntimeError("convert failed for %s: %s" % (what, done.stderr.decode(errors="replace")[-500:]))


def ensure_folders(root, kinds, sizes, jobs=3):
    """Makes (or keeps) a folder of three pictures for each kind and size under root/pictures, from one base
    picture per size and colour (root/bases). Gives {(kind, megapixels): (folder, pictures)}. A stamp file
    beside each folder records what was made in it."""
    bases = os.path.join(root, "bases")
    scratch = os.path.join(root, "scratch")
    os.makedirs(bases, exist_ok=True)
    os.makedirs(scratch, exist_ok=True)
    # The 100-megapixel pictures need more than the system's limits for ImageMagick allow.
    env = pics.convert_env(os.path.join(root, "imagemagick"))
    folders, todo = {}, []
    for mp in sizes:
        for kind in kinds:
            plan = folder_plan(kind, mp)
            folder = os.path.join(root, "pictures", "%s-%s" % (kind, _size_name(mp)))
            folders[(kind, mp)] = (folder, plan)
            stamp = folder + ".json"
            wanted = {"pictures": [p.as_dict() for p in plan], "version": 1}
            try:
                with open(stamp) as f:
                    if json.load(f) == wanted and all(os.path.exists(os.path.join(folder, p.name)) for p in plan):
                        continue
            except (OSError, ValueError):
                pass
            todo.append((kind, mp, folder, plan, stamp, wanted))
    if not todo:
        return folders

    def base_of(picture, index):
        path = os.path.join(bases, "%dx%d-%d.miff" % (picture.width, picture.height, index))
        if not os.path.exists(path):
            part = os.path.join(scratch, os.path.basename(path))
            _run(_base_command(picture.colour, picture.width, picture.height, index + 1, part), path, env)
            os.replace(part, path)
        return path

    # The bases first, each once, then every picture from its base.
    needed = {}
    for _, _, _, plan, _, _ in todo:
        for i, p in enumerate(plan):
            needed[(p.width, p.height, i)] = p
    largest = max(p.width * p.height for p in needed.values())
    workers = 1 if largest > 50e6 else jobs  # ImageMagick holds several 16-bit copies of a large picture
    print("kinds: making %d base pictures and %d folders in %s" % (len(needed), len(todo), root),
          file=sys.stderr, flush=True)
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        list(pool.map(lambda item: base_of(item[1], item[0][2]), needed.items()))

    def make(item):
        kind, mp, folder, plan, stamp, wanted = item
        kind_row = next(k for k in KINDS if k[0] == kind)
        os.makedirs(folder, exist_ok=True)
        for i, p in enumerate(plan):
            path = os.path.join(folder, p.name)
            # Made beside the folder (a viewer must never list a half-made file), with its own ending.
            part = os.path.join(scratch, "%s-%s" % (os.path.basename(folder), p.name))
            _run([CONVERT, base_of(p, i)] + kind_row[3] + [kind_row[4] + part], path, env)
            if kind == "jpeg_exif":
                add_exif_orientation(part)
            os.replace(part, path)
        with open(stamp, "w") as f:
            json.dump(wanted, f)

    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        list(pool.map(make, todo))
    return folders


def _status_kib(pid, field):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError):
        pass
    return None


def run_folder(viewer, binary, folder, plan, steps):
    """One start of `viewer` on `folder`: {"steps": [ms...], "peak_kib", "held_kib", "fault"}."""
    out = {"steps": [], "peak_kib": None, "held_kib": None, "fault": None}

    def body(running, started, _window_ms):
        drive._open_first(running, started, plan[0], "the first picture")
        current = plan[0]
        for _ in range(steps):
            time.sleep(drive.SETTLE)
            at = plan.index(current)
            if at + 1 == len(plan) and not viewer.wraps:
                key, expected = viewer.first_key, plan[0]
            else:
                key, expected = viewer.next_key, plan[(at + 1) % len(plan)]
            sent = running.x.tap(key)
            previous = current
            current = running.wait(lambda p, prev=previous: p is not None and p is not prev,
                                   "the picture after " + previous.name)
            out["steps"].append((time.monotonic() - sent) * 1000)
            if current is not expected:
                raise drive.Fault("showed %s after %s instead of %s" % (current.name, previous.name,
                                                                        expected.name))
        time.sleep(SETTLED)
        out["peak_kib"] = _status_kib(running.proc.pid, "VmHWM")
        out["held_kib"] = _status_kib(running.proc.pid, "VmRSS")
        drive._quit(running)

    try:
        with XSession() as x:
            drive._session(x, viewer, binary, folder, plan, body)
    except drive.Fault as fault:
        out["fault"] = str(fault)
    except (RuntimeError, OSError) as error:
        out["fault"] = "harness error: %s" % error
    return out


def measure_floors(step_floors, files, rounds=5, timeout=3600):
    """What step_floors prints for each of `files`, one run of it per file on a display of its own (for the
    texture upload): {path: its entry under "files"}, or {path: {"error": why}} for a file it fails on (one
    the imaging layer does not decode above all), so that such a picture costs only its own row. Raises
    RuntimeError or OSError when no display can be had."""
    out = {}
    with XSession() as x:
        for path in files:
            try:
                done = subprocess.run([step_floors, "--rounds", str(rounds), path], env=x.env,
                                      capture_output=True, timeout=timeout)
            except subprocess.TimeoutExpired:
                out[path] = {"error": "step_floors took more than %d s" % timeout}
                continue
            text = done.stderr.decode(errors="replace").strip()
            try:
                entry = json.loads(done.stdout)["files"][os.path.basename(path)] if done.returncode == 0 else None
            except (ValueError, KeyError, TypeError):
                entry = None
            if entry is None:
                why = text.splitlines()[-1] if text else "exit status %d" % done.returncode
                entry = {"error": why.replace(os.path.dirname(path) + os.sep, "")}
            out[path] = entry
    return out


def run(out_dir, viewers, binaries, kinds, sizes, steps, step_floors, floor_rounds=5):
    """Measures every viewer of `viewers` (with a binary in `binaries`) on every kind and size; writes
    kinds.json and kinds.md into `out_dir` and gives the Markdown."""
    folders = ensure_folders(out_dir, kinds, sizes)
    load_before = os.getloadavg()[0]
    started = time.monotonic()
    results = {}
    for mp in sizes:
        for kind in kinds:
            folder, plan = folders[(kind, mp)]
            key = "%s@%g" % (kind, mp)
            results[key] = {}
            for v in viewers:
                r = run_folder(v, binaries[v.name], folder, plan, steps)
                results[key][v.name] = r
                med = statistics.median(r["steps"]) if r["steps"] else None
                print("kinds: %s %g MP %s: %s" % (kind, mp, v.name, r["fault"] or (
                    "median %.0f ms, peak %.0f MiB" % (med, (r["peak_kib"] or 0) / 1024))),
                      file=sys.stderr, flush=True)
    floors = {}
    if step_floors and os.access(step_floors, os.X_OK):
        print("kinds: measuring the floors of %d pictures" % (len(kinds) * len(sizes)), file=sys.stderr, flush=True)
        first = {"%s@%g" % (k, mp): os.path.join(folders[(k, mp)][0], folders[(k, mp)][1][0].name)
                 for mp in sizes for k in kinds}
        try:
            measured = measure_floors(step_floors, first.values(), floor_rounds)
            floors = {key: measured[path] for key, path in first.items()}
        except (RuntimeError, OSError) as e:
            floors = {"error": str(e).strip().splitlines()[-1] if str(e).strip() else type(e).__name__}
    data = {"kinds": list(kinds), "sizes": list(sizes), "steps": steps,
            "viewers": [v.name for v in viewers], "peers": [v.name for v in viewers if v.peer],
            "results": results, "floors": floors, "seconds": time.monotonic() - started,
            "load_before": load_before, "load_after": os.getloadavg()[0],
            "date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())}
    with open(os.path.join(out_dir, "kinds.json"), "w") as f:
        json.dump(data, f, indent=1)
    text = markdown(data)
    with open(os.path.join(out_dir, "kinds.md"), "w") as f:
        f.write(text + "\n")
    return text


def _floor_ms(floor, parts):
    """The median over the rounds of the sum of `parts` in each round, or None."""
    if not floor or any(p not in floor or floor[p].get("failed") for p in parts):
        return None
    rounds = zip(*(floor[p]["ms"] for p in parts))
    return statistics.median(sum(r) for r in rounds)


def _step_cell(r, undecoded=False):
    """A viewer's median step and range; "not decoded" for one of the programs that showed nothing of a
    picture their imaging layer does not decode (`undecoded`), "fault" for any other run that failed."""
    if not r or not r.get("steps"):
        if not r or not r.get("fault"):
            return "—"
        return "not decoded" if undecoded else "fault"
    s = r["steps"]
    return "%s (%s–%s)" % (_ms(statistics.median(s)), _ms(min(s)), _ms(max(s)))


def _ms(value):
    return "%.0f" % value if value >= 10 else "%.1f" % value


def _ratio(a, b):
    return "%.2f" % (a / b) if a is not None and b else "—"


def figures(data, key):
    """The figures of one row (kind@size): each viewer's median step, the fastest peer's, the floors."""
    row = data["results"].get(key, {})
    med = {n: statistics.median(r["steps"]) for n, r in row.items() if r.get("steps")}
    peers = [med[n] for n in data["peers"] if n in med]
    floor = data["floors"].get(key) if isinstance(data["floors"], dict) else None
    return {
        "median": med,
        "fastest_peer": min(peers) if peers else None,
        "galvon_floor": _floor_ms(floor, ["read_warm", "galvon_decode"]),
        "galvon_decode": _floor_ms(floor, ["galvon_fitted"]),
        "orlisk_floor": _floor_ms(floor, ["read_warm", "orlisk_decode", "upload"]),
        "orlisk_decode_floor": _floor_ms(floor, ["read_warm", "orlisk_decode"]),
        "peak": {n: r["peak_kib"] / 1024 for n, r in row.items() if r.get("peak_kib")},
        "held": {n: r["held_kib"] / 1024 for n, r in row.items() if r.get("held_kib")},
    }


def _undecoded(data):
    """{kind@size: ((kind, size), why)} for the rows whose first picture step_floors could not decode."""
    floors = data["floors"] if isinstance(data["floors"], dict) else {}
    return {key: (tuple(key.split("@")), f["error"]) for key, f in floors.items()
            if isinstance(f, dict) and str(f.get("error", "")).startswith("cannot decode")}


def markdown(data):
    """The kinds table as Markdown."""
    names = data["viewers"]
    lines = ["# Next-picture step by kind and size", "",
             "Each viewer steps %d times through a folder of three pictures of one kind and size (median, and "
             "lowest–highest, in ms, measured from the key to the picture on screen). Floors (ms) are measured "
             "in the same run by bench/step_floors on the folder's first picture: galvon's is the read into "
             "warm memory plus the imaging layer's fastest decode at the size galvon decodes the picture to; "
             "orlisk's is the read plus its whole decode plus the texture upload. `/floor` and `/peer` are a "
             "program's median step over its floor and over the fastest peer's median." % data["steps"], ""]
    head = ["kind", "MP"] + names + ["galvon floor", "galvon /floor", "galvon /peer", "orlisk floor",
                                     "orlisk /floor", "orlisk /peer"]
    lines.append("| " + " | ".join(head) + " |")
    lines.append("|" + "---|" * len(head))
    titles = {k[0]: k[1] for k in KINDS}
    for mp in data["sizes"]:
        for kind in data["kinds"]:
            key = "%s@%g" % (kind, mp)
            row = data["results"].get(key, {})
            f = figures(data, key)
            undecoded = key in _undecoded(data)
            cells = [titles.get(kind, kind), "%g" % mp] + [
                _step_cell(row.get(n), undecoded and n not in data["peers"]) for n in names]
            g, o = f["median"].get("galvon"), f["median"].get("orlisk")
            cells += [_ms(f["galvon_floor"]) if f["galvon_floor"] else "—", _ratio(g, f["galvon_floor"]),
                      _ratio(g, f["fastest_peer"]),
                      _ms(f["orlisk_floor"]) if f["orlisk_floor"] else "—", _ratio(o, f["orlisk_floor"]),
                      _ratio(o, f["fastest_peer"])]
            lines.append("| " + " | ".join(cells) + " |")
    lines += ["", "## Peak memory (MiB; × feh's) and memory held between steps (MiB)", ""]
    head = ["kind", "MP"] + ["%s peak" % n for n in names] + ["%s held" % n for n in names]
    lines.append("| " + " | ".join(head) + " |")
    lines.append("|" + "---|" * len(head))
    for mp in data["sizes"]:
        for kind in data["kinds"]:
            key = "%s@%g" % (kind, mp)
            f = figures(data, key)
            feh = f["peak"].get("feh")
            cells = [titles.get(kind, kind), "%g" % mp]
            for n in names:
                p = f["peak"].get(n)
                cells.append("—" if p is None else "%.0f" % p + (" ×%.2f" % (p / feh) if feh else ""))
            cells += ["—" if f["held"].get(n) is None else "%.0f" % f["held"][n] for n in names]
            lines.append("| " + " | ".join(cells) + " |")
    faults = [(key, n, r["fault"]) for key, row in data["results"].items() for n, r in row.items() if r.get("fault")]
    if faults:
        lines += ["", "Faults: " + "; ".join("%s %s: %s" % (n, key.replace("@", " at ") + " MP", why)
                                            for key, n, why in faults)]
    undecoded = _undecoded(data)
    if undecoded:
        lines += ["", "Not decoded by the imaging layer that galvon and orlisk share (step_floors, on the "
                  "folder's first picture): " + "; ".join(
                      "%s at %s MP (%s)" % (titles.get(k, k), mp, why) for (k, mp), why in undecoded.values())]
    failed = {key: f["error"] for key, f in data["floors"].items()
              if key != "error" and isinstance(f, dict) and "error" in f and key not in undecoded}
    if failed:
        lines += ["", "Floors not measured: " + "; ".join(
            "%s at %s MP: %s" % (titles.get(key.split("@")[0], key.split("@")[0]), key.split("@")[1], why)
            for key, why in failed.items())]
    if isinstance(data["floors"], dict) and "error" in data["floors"]:
        lines += ["", "Floors not measured: " + data["floors"]["error"]]
    lines += ["", "Took %.0f s; load average %.1f before, %.1f after; %s." % (
        data["seconds"], data["load_before"], data["load_after"], data["date"])]
    return "\n".join(lines)
