"""The written comparison: the template compare/comparison.md.in filled in from one run.

The template holds the hand-written text. Everything in it that depends on a run or on the tree is a
named placeholder, so that the text stays true when the numbers or the code change:

    {{fig:VIEWER:KEY}}     the median of one figure of the table, with its unit ("31 ms")
    {{say:NAME}}           a sentence built from several figures; its words are chosen by comparing them
    {{at:PATH:TEXT}}       PATH:LINE of the first line of PATH that holds TEXT (a place in the code)
    {{concerns}}           the table of files and code lines that each concern took in each program
    {{table}} {{chart}} {{date}} {{machine}} {{findings}}

An unknown placeholder, or a place whose text is no longer in its file, stops the writing with an error
instead of leaving a wrong sentence behind.
"""

import math
import os
import re

import pictures as pics
import report

TEMPLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "comparison.md.in")
PLACEHOLDER = re.compile(r"\{\{([^{}]+)\}\}")

A, B = "galvon", "orlisk"

# What each concern took in each program: (title, galvon files, orlisk files), paths under prototypes/.
# A file that serves two concerns is counted in both.
CONCERNS = [
    ("input: keys and the wheel to actions",
     ["galvon/app/raw_event.hpp", "galvon/runtime/input.cpp", "galvon/runtime/keysym_text.cpp",
      "galvon/runtime/wayland_keymap.cpp", "galvon/app/update.cpp"],
     ["orlisk/shell/sdl_input.cpp", "orlisk/shell/frame_context.hpp", "orlisk/shell/scroll.cpp"]),
    ("the folder dialog",
     ["galvon/app/tasks.cpp", "galvon/runtime/window.cpp"],
     ["orlisk/app/dialog.cpp", "orlisk/app/dialog.hpp"]),
    ("loading: read, decode, hand to the toolkit",
     ["galvon/app/tasks.cpp", "galvon/app/image_handle.cpp", "galvon/runtime/decode_picture.cpp",
      "galvon/runtime/picture_cache.cpp"],
     ["orlisk/app/load.cpp", "orlisk/shell/textures.cpp", "orlisk/shell/gl_device.cpp",
      "orlisk/shell/premultiplied_image.cpp"]),
    ("layout and drawing",
     ["galvon/app/viewer.cpp", "galvon/app/element.hpp", "galvon/app/element.cpp", "galvon/runtime/layout.cpp"],
     ["orlisk/app/frame.cpp", "orlisk/app/fit.cpp", "orlisk/shell/draw_hash.cpp", "orlisk/shell/fonts.cpp"]),
    ("the loop, and ending while work is running",
     ["galvon/runtime/window.cpp", "galvon/runtime/run.cpp", "galvon/runtime/platform.cpp",
      "galvon/runtime/children.cpp"],
     ["orlisk/shell/run.cpp", "orlisk/shell/frame_schedule.cpp", "orlisk/shell/window_system.cpp",
      "orlisk/app/dialog.cpp"]),
]

# The measures that the findings are ranked over: (key, what a smaller figure means).
RANKED = [
    ("window_ms", "the window is up sooner"),
    ("first_ms", "the first picture comes sooner after O"),
    ("step_jpeg", "a step to a photo is quicker"),
    ("busy_first_ms", "a key pressed while a photo loads is answered sooner"),
    ("busy_second_ms", "a second key pressed during a load reaches its picture sooner"),
    ("hold_last_ms", "the pictures stop sooner after a held key is let go"),
    ("resize_ms", "a resized window is re-fitted sooner"),
    ("large_ms", "a folder of 10,000 images opens sooner"),
    ("cpu_dialog", "less CPU is spent while the folder dialog is open"),
    ("peak_rss", "less memory is used"),
]


def _measures(data):
    wayland = data.get("settings", {}).get("wayland", False)
    return report.measures([pics.Picture(**p) for p in data["pictures"]], wayland)


def _median(data, viewer, key):
    stats = data["figures"].get(viewer, {}).get(key)
    return stats[0] if stats and key not in ("busy_right", "hold_right") else None


def figure(data, viewer, key):
    """The figure as the text shows it: "31 ms", "150 MiB", "3/5 runs"; "no figure" when there is none."""
    stats = data["figures"].get(viewer, {}).get(key)
    if not stats:
        return "no figure"
    if key in ("busy_right", "hold_right"):
        return "%d of %d runs" % tuple(stats)
    unit = next((u for k, _, u, _ in _measures(data) if k == key), "")
    value = report._number(stats[0], unit)
    if unit == "% of a core":
        return "%s %% of a core" % value
    return "%s %s" % (value, unit)


def times(a, b):
    """How `a` compares with `b` (two positive figures where smaller is better), in words."""
    if a is None or b is None or a <= 0 or b <= 0:
        return "cannot be compared in this run"
    ratio = b / a
    if 1 / 1.15 <= ratio <= 1.15:
        return "about the same"
    if ratio > 1:
        return ("%.1f times less" % ratio) if ratio < 10 else ("%.0f times less" % ratio)
    ratio = 1 / ratio
    return ("%.1f times more" % ratio) if ratio < 10 else ("%.0f times more" % ratio)


def _answers_at_once(data, viewer):
    """Whether the viewer shows a change well before the picture it loads: the first change comes in less
    than half the time the second key's picture took."""
    first, second = _median(data, viewer, "busy_first_ms"), _median(data, viewer, "busy_second_ms")
    return first is not None and second is not None and first < 0.5 * second


def _say_reaction(data):
    parts = []
    for v in (A, B):
        if _median(data, v, "busy_first_ms") is None:
            parts.append("%s has no figure for it in this run" % v)
        elif _answers_at_once(data, v):
            parts.append("%s shows a change %s after the first key (its status line), long before the "
                         "picture" % (v, figure(data, v, "busy_first_ms")))
        else:
            parts.append("%s shows nothing for %s, until the picture itself is drawn" % (
                v, figure(data, v, "busy_first_ms")))
    return "While a photo loads, " + "; ".join(parts) + "."


def _say_second_key(data):
    a, b = _median(data, A, "busy_second_ms"), _median(data, B, "busy_second_ms")
    if a is None or b is None:
        return "The second key has no figure for both programs in this run."
    faster = A if a < b else B
    return ("The second key, pressed 20 ms into the load, reaches its picture after %s in galvon and %s in "
            "orlisk: %s is the quicker by %.0f ms." % (figure(data, A, "busy_second_ms"),
                                                      figure(data, B, "busy_second_ms"), faster, abs(a - b)))


def _say_hold(data):
    parts = []
    for v in (A, B):
        shown, presses = _median(data, v, "hold_shown"), _median(data, v, "hold_presses")
        right = data["figures"].get(v, {}).get("hold_right")
        if shown is None or presses is None or not right:
            parts.append("%s has no figure for it in this run" % v)
            continue
        ended = "always on the picture that the presses lead to" if right[0] == right[1] else (
            "never on the picture that the presses lead to" if right[0] == 0 else
            "on the picture that the presses lead to in %d of %d runs" % tuple(right))
        parts.append("%s put %g pictures on screen for %g presses and stopped %s after the release, %s" % (
            v, shown, presses, figure(data, v, "hold_last_ms"), ended))
    return "Holding the next key: " + "; ".join(parts) + "."


def _compared(data, key, what, verb):
    """"WHAT: galvon A, orlisk B (galvon VERB N times less)", or without the comparison when a figure is
    missing."""
    a, b = _median(data, A, key), _median(data, B, key)
    text = "%s galvon %s, orlisk %s" % (what, figure(data, A, key), figure(data, B, key))
    if a is None or b is None:
        return text + " (not compared in this run)"
    if a <= 0 or b <= 0:
        above = [v for v, f in ((A, a), (B, b)) if f > 0]
        return text + (" (only %s above zero)" % above[0] if above else " (both zero)")
    words = times(a, b)
    return text + (" (about the same)" if words == "about the same" else " (galvon %s %s)" % (verb, words))


def _say_cost(data):
    return "%s. %s." % (_compared(data, "peak_rss", "Peak memory:", "uses"),
                        _compared(data, "cpu_dialog", "With the folder dialog open, CPU:", "uses"))


def _say_startup(data):
    return _compared(data, "window_ms", "Start to window:", "takes") + "."


def _say_stepping(data):
    return _compared(data, "step_jpeg", "Step to the next photo:", "takes") + \
        ": both decode in the same imaging layer."


def _say_peers(data):
    peers = [n for n in data["names"] if n not in (A, B)]
    if not peers:
        return "No peer viewer was measured in this run."
    steps = {n: _median(data, n, "step_jpeg") for n in data["names"]}
    known = {n: s for n, s in steps.items() if s is not None}
    if not known:
        return "No viewer has a step figure in this run."
    order = sorted(known, key=known.get)
    return "By the step to a photo the viewers rank %s (%s)." % (
        ", ".join(order), ", ".join("%s %s" % (n, figure(data, n, "step_jpeg")) for n in order))


SAY = {"reaction": _say_reaction, "second_key": _say_second_key, "hold": _say_hold, "cost": _say_cost,
       "startup": _say_startup, "stepping": _say_stepping, "peers": _say_peers}


def findings(data, count=3):
    """The `count` measures that separate galvon and orlisk most in this run, as Markdown list items:
    ranked by the ratio of their medians, with a difference in how often each comes to rest on the right
    picture (after a held key, after two keys) ranked first."""
    out = []
    for key, what in (("hold_right", "a held key"), ("busy_right", "two keys during a load")):
        ra, rb = data["figures"].get(A, {}).get(key), data["figures"].get(B, {}).get(key)
        if ra and rb and ra[1] and rb[1] and ra[0] / ra[1] != rb[0] / rb[1]:
            better = A if ra[0] / ra[1] > rb[0] / rb[1] else B
            out.append((math.inf, "- **%s**: %s comes to rest on the picture that the presses lead to more "
                                  "often (galvon %s, orlisk %s)." % (what, better, figure(data, A, key),
                                                                    figure(data, B, key))))
    for key, meaning in RANKED:
        a, b = _median(data, A, key), _median(data, B, key)
        if a is None or b is None or a <= 0 or b <= 0:
            continue
        better = A if a < b else B
        title = next(t for k, t, _, _ in _measures(data) if k == key)
        out.append((abs(math.log(b / a)), "- **%s**: in %s %s — galvon %s, orlisk %s (×%.1f)." % (
            title, better, meaning, figure(data, A, key), figure(data, B, key), max(a, b) / min(a, b))))
    out.sort(key=lambda item: -item[0])
    return "\n".join(text for _, text in out[:count]) or "- no figure of both programs in this run."


def concerns_table(root):
    """The Markdown table of the files and code lines that each concern took in each program."""
    rows = ["| concern | galvon: files (code lines) | orlisk: files (code lines) |", "|---|---|---|"]
    for title, ga, ob in CONCERNS:
        cells = []
        for files in (ga, ob):
            counted = [(f, code_lines(os.path.join(root, "prototypes", f))) for f in files]
            total = sum(n for _, n in counted)
            cells.append("%d lines: %s" % (total, ", ".join("`%s` %d" % (f.split("/", 1)[1], n)
                                                             for f, n in counted)))
        rows.append("| %s | %s | %s |" % (title, cells[0], cells[1]))
    return "\n".join(rows)


def code_lines(path):
    """Lines of a C++ file that hold code: not blank, not only a comment."""
    count, in_block = 0, False
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            text = line.strip()
            if in_block:
                if "*/" not in text:
                    continue
                text, in_block = text.split("*/", 1)[1].strip(), False
            if text.startswith("/*"):
                if "*/" not in text:
                    in_block = True
                    continue
                text = text.split("*/", 1)[1].strip()
            if text and not text.startswith("//"):
                count += 1
    return count


def place(root, where):
    """PATH:LINE for `where`, "PATH:TEXT"."""
    path, text = where.split(":", 1)
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, start=1):
            if text in line:
                return "`%s:%d`" % (path, number)
    raise ValueError("%s no longer holds %r" % (path, text))


def machine_text(data):
    m = data.get("machine") or {}
    where = "software rendering on headless sway (native Wayland clients)" \
        if data.get("settings", {}).get("wayland") else "software OpenGL (Mesa llvmpipe) under Xvfb"
    return "%s, %s cores, load average %.1f before and %.1f after the runs (the 1-minute load of the whole machine), tree " \
           "%s; %s" % (m.get("processor", "unknown processor"), m.get("cores", "?"), m.get("load_before", 0.0),
                       m.get("load_after", 0.0), m.get("commit", "unknown"), where)


def render(template, data, table, chart_name, root):
    """The template with every placeholder filled in; raises ValueError for one it does not know."""
    def fill(match):
        name = match.group(1)
        if name == "table":
            return table
        if name == "chart":
            return "![the comparison chart](%s)" % chart_name
        if name == "date":
            return data.get("date", "an unknown date")
        if name == "machine":
            return machine_text(data)
        if name == "findings":
            return findings(data)
        if name == "concerns":
            return concerns_table(root)
        kind, _, rest = name.partition(":")
        if kind == "fig":
            viewer, _, key = rest.partition(":")
            return figure(data, viewer, key)
        if kind == "say" and rest in SAY:
            return SAY[rest](data)
        if kind == "at":
            return place(root, rest)
        raise ValueError("unknown placeholder {{%s}}" % name)

    return PLACEHOLDER.sub(fill, template)


def write(out_dir, chart_name, data, table, root, name="comparison.md"):
    """Writes the filled-in template as `name` into `out_dir`; gives its path."""
    with open(TEMPLATE, encoding="utf-8") as f:
        text = render(f.read(), data, table, chart_name, root)
    path = os.path.join(out_dir, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path
