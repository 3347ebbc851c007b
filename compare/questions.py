"""The rest of a team's questions, each answered from something measured in the run (results.json) or read
in the tree when the text is written: accessibility, display scale 2, portability, the libraries' licences,
the installed footprint, software against GPU rendering, and testability."""

import os
import re

import concerns
import footprint

A, B = "galvon", "orlisk"


def _missing(reading, what):
    if reading is None:
        return "%s was not measured in this run (the run left out what is measured once per comparison)." % what
    if "error" in reading:
        return "%s could not be measured in this run: %s." % (what, reading["error"])
    return None


def _nodes(nodes):
    if not nodes:
        return "nothing: no application of it is on the accessibility bus"
    return " → ".join("%s “%s”" % (role, name) for _, role, name in nodes)


def accessibility(data):
    """What a real AT-SPI client read of each program, as Markdown list items."""
    readings = data.get("accessibility")
    if not readings:
        return "- " + _missing(None, "What assistive technology sees")
    out = []
    for v in (A, B):
        r = readings.get(v)
        why = _missing(r, "What assistive technology sees of %s" % v)
        if why:
            out.append("- " + why)
            continue
        heard = [name for role, name in r["heard"]]
        line = "- **%s** at start: %s; with the first picture shown: %s." % (v, _nodes(r["start"]), _nodes(r["open"]))
        if heard:
            line += " The client heard the status change %d times: %s." % (
                len(heard), ", ".join("“%s”" % h for h in heard))
        else:
            line += " The client heard no change."
        out.append(line)
    return "\n".join(out)


def _sharp(share):
    if share is None:
        return "no edge to judge"
    if share >= 0.2:
        return "drawn at the output's pixels (%.2f)" % share
    if share <= 0.02:
        return "enlarged by the compositor (%.2f)" % share
    return "partly at the output's pixels (%.2f)" % share


def hidpi(data):
    readings = data.get("hidpi")
    if not readings:
        return "- " + _missing(None, "The display of scale 2")
    out = []
    for v in (A, B):
        r = readings.get(v)
        why = _missing(r, "%s at scale 2" % v)
        if why:
            out.append("- " + why)
            continue
        out.append("- **%s**: a window of %d × %d points, %d × %d pixels; its status text %s, its picture %s." % (
            v, r["window_points"][0], r["window_points"][1], r["window_pixels"][0], r["window_pixels"][1],
            _sharp(r["text"]), _sharp(r["picture"])))
    return "\n".join(out)


# What ties a source file to a window system or an operating system, by what it includes or calls.
TIES = [
    ("X11", re.compile(r"#include <X11/|QX11Application")),
    ("Wayland", re.compile(r"#include <wayland-|platformName\(\)\.startsWith\(QLatin1String\(\"wayland")),
    ("xkbcommon (the Linux keymaps)", re.compile(r"#include <xkbcommon/")),
    ("D-Bus through libsystemd (the desktop portal)", re.compile(r"#include <systemd/")),
    ("POSIX", re.compile(r"#include <(unistd|fcntl|spawn|poll|dirent|signal)\.h>|#include <sys/")),
    ("Linux only (/proc, pidfd, affinity)", re.compile(r"\"/proc/|pidfd|sched_getaffinity")),
    ("OpenGL", re.compile(r"#include <GL/")),
]
# Where the tree holds the code of each part, for the scan: (title, folder under the root).
PARTS = [("galvon", "prototypes/galvon"), ("orlisk", "prototypes/orlisk"), ("core (both)", "core"),
         ("imaging (both)", "imaging")]


def portability_scan(root):
    """[(part, path, [ties], code lines)] of every source file (tests, fuzzers and benchmarks aside) that
    includes or calls something of one window system or operating system."""
    out = []
    for part, folder in PARTS:
        base = os.path.join(root, folder)
        for here, dirs, files in os.walk(base):
            dirs[:] = sorted(d for d in dirs if d not in ("tests", "fuzz"))
            for name in sorted(files):
                if not name.endswith((".cpp", ".hpp")):
                    continue
                path = os.path.join(here, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    lines = f.read().splitlines()
                # What the code says, not its comments.
                mask = concerns.code_mask(lines)
                code = "\n".join(line.split("//", 1)[0] for line, is_code in zip(lines, mask) if is_code)
                ties = [tie for tie, pattern in TIES if pattern.search(code)]
                if ties:
                    out.append((part, os.path.relpath(path, root), ties, sum(mask)))
    return out


def portability(root):
    """The scan as a Markdown table, and the sums of code lines tied to each part."""
    rows = ["| part | file | tied to | code lines |", "|---|---|---|---|"]
    for part, path, ties, code in portability_scan(root):
        rows.append("| %s | `%s` | %s | %d |" % (part, path, ", ".join(ties), code))
    return "\n".join(rows)


def portability_sums(root):
    """{part: (files, code lines)} of the files that the scan ties to a window system or OS."""
    out = {}
    for part, _, _, code in portability_scan(root):
        files, lines = out.get(part, (0, 0))
        out[part] = (files + 1, lines + code)
    return out


def _short_licence(text):
    return text.replace(" (prose)", "")


# The toolkits and what each program draws with, named first in the licences.
TOOLKITS = {A: ["libqt6core6", "libqt6gui6", "libqt6widgets6"], B: ["libimgui-dev", "libsdl2-2.0-0", "libgl1-mesa-dri"]}


def licences(data):
    """Per program: its toolkit's packages with their licences, every package under a GPL-family licence,
    and the count of the rest, as Markdown list items."""
    prints = data.get("footprint") or {}
    out = []
    for v in (A, B):
        fp = prints.get(v)
        why = _missing(fp, "The licences of %s's libraries" % v)
        if why:
            out.append("- " + why)
            continue
        how = {}
        for lib in fp["libraries"]:
            how.setdefault(lib["package"], set()).add(lib["how"])

        def entry(package):
            marks = sorted(m for m in how.get(package, []) if m != "linked")
            return "%s (%s%s)" % (package, _short_licence(fp["licences"][package]),
                                  "; " + ", ".join(marks) if marks else "")

        packages = sorted(p for p in fp["licences"] if p != "not from a package")
        toolkit = [p for p in TOOLKITS[v] if p in fp["licences"]]
        copyleft = [p for p in packages if p not in toolkit and re.search(r"GPL|LPGL", fp["licences"][p])]
        rest = [p for p in packages if p not in toolkit and p not in copyleft]
        out.append("- **%s**, %d packages. Its toolkit: %s. Under a GPL-family licence (as one option, or for "
                   "some parts): %s. The other %d are under permissive licences (MIT/X11, BSD, zlib, Apache-2.0, "
                   "public domain and the like) or state their own terms." % (
                       v, len(packages), "; ".join(entry(p) for p in toolkit) or "not found",
                       "; ".join(entry(p) for p in copyleft) or "none", len(rest)))
    return "\n".join(out)


def _mb(value):
    return "%.1f MB" % value


def footprint_text(data):
    prints = data.get("footprint") or {}
    out = []
    for v in (A, B):
        fp = prints.get(v)
        why = _missing(fp, "The footprint of %s" % v)
        if why:
            out.append("- " + why)
            continue
        linked, loaded = footprint.sums(fp)
        biggest = sorted((lib for lib in fp["libraries"] if lib["how"] != "linked statically"),
                         key=lambda lib: -lib["bytes"])[:4]
        static = [lib for lib in fp["libraries"] if lib["how"] == "linked statically"]
        out.append("- **%s**: the binary %s; shared libraries %s, of which %s linked by the binary and %s "
                   "loaded while it runs (plugins, drivers and what they pull in); the largest: %s.%s" % (
                       v, _mb(fp["binary_bytes"] / 1e6), _mb(linked + loaded), _mb(linked), _mb(loaded),
                       ", ".join("`%s` %s (%s)" % (os.path.basename(lib["path"]), _mb(lib["bytes"] / 1e6),
                                                   lib["how"]) for lib in biggest),
                       (" Linked in statically: %s." % ", ".join("`%s` (%s)" % (os.path.basename(lib["path"]),
                                                                               lib["package"]) for lib in static))
                       if static else ""))
    return "\n".join(out)


def driver_mb(data, viewer):
    """MB of the libraries `viewer` loaded while it ran (for orlisk: the OpenGL driver and what it pulls)."""
    fp = (data.get("footprint") or {}).get(viewer)
    if not fp or "error" in fp:
        return None
    return footprint.sums(fp)[1]


def testability(root):
    """Test cases and test code of each program, from its tests folder: C++ cases (TEST and TEST_F),
    Python test methods, and how many of the C++ cases need no window."""
    out = []
    for program in (A, B):
        folder = os.path.join(root, "prototypes", program, "tests")
        cpp = py = 0
        windowless = []
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            if name.endswith(".cpp"):
                cases = len(re.findall(r"^TEST(_F)?\(", text, re.M))
                cpp += cases
                if cases and not re.search(r"AppWindow|SDL_|ImGui::|headless_frame|QWidget", text):
                    windowless.append("%s (%d)" % (name, cases))
            elif name.endswith(".py"):
                py += len(re.findall(r"^\s+def test_", text, re.M))
        out.append("- **%s**: %d C++ test cases, %d end-to-end test methods (Python, driving the real program); "
                   "the C++ files whose cases need neither a window nor the toolkit's context: %s." % (
                       program, cpp, py, ", ".join(windowless) or "none"))
    return "\n".join(out)
