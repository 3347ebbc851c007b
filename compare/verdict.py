"""The written comparison: the template compare/comparison.md.in filled in from one run and the tree.

The template holds the hand-written text. Everything in it that depends on a run or on the tree is a
named placeholder, so that the text stays true when the numbers or the code change:

    {{fig:VIEWER:KEY}}     the median of one figure of the table, with its unit ("31 ms")
    {{at:PATH:TEXT}}       PATH:LINE of the first line of PATH that holds TEXT (a place in the code)
    {{share:NAME}}         what a choice costs, from bench/choice_shares on the run's own pictures
    {{findings}}           the rows that separate the designs most firmly in this run set
    {{statements}}         one statement per row of the table, each holding in every run or worded with
                           its spread (findings.py), with the share of a choice next to the rows it drives
    {{for_user}} {{for_team}}   the conclusions, sentence by sentence written from the same statements
    {{concerns}} {{concerns_where}}   the code lines of each concern and where they are (concerns.py)
    {{accessibility}} {{hidpi}} {{portability}} {{licences}} {{footprint}} {{testability}}
                           the answers to a team's other questions (questions.py)
    {{table}} {{chart}} {{date}} {{machine}} {{runs}}

An unknown placeholder, or a place whose text is no longer in its file, stops the writing with an error
instead of leaving a wrong sentence behind.
"""

import os
import re
import statistics

import choices
import concerns
import drive
import findings as fnd
import pictures as pics
import questions
import report

TEMPLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "comparison.md.in")
PLACEHOLDER = re.compile(r"\{\{([^{}]+)\}\}")

A, B = "galvon", "orlisk"

# What a lower figure means on each row, and what drives the row: "design" (how each design gets a key
# to the screen), "choice" (an implementation choice either design could make), "toolkit" (the choice of
# toolkit), "shared" (the shared core). Rows without a direction (the held key's counts) are stated as
# their numbers.
ROWS = {
    "window_ms": ("sooner", "toolkit"),
    "first_ms": ("sooner", "choice"),
    "step_jpeg": ("quicker", "choice"),
    "step_png16": ("quicker", "choice"),
    "step_webp": ("quicker", "choice"),
    "step_small_png": ("quicker", "choice"),
    "busy_first_ms": ("sooner", "design"),
    "busy_second_ms": ("sooner", "design and choice"),
    "busy_right": (None, "design"),
    "hold_last_ms": ("sooner", "design and choice"),
    "hold_right": (None, "design"),
    "resize_ms": ("sooner", "choice"),
    "large_ms": ("sooner", "shared"),
    "cpu_idle": ("less", "toolkit"),
    "cpu_dialog": ("less", "design"),
    "peak_rss": ("less", "choice"),
    "binary": ("smaller", "toolkit"),
    "libraries_mb": ("fewer", "toolkit"),
}
DRIVES = {
    "design": "the two designs",
    "design and choice": "the designs, and the decode path (a choice)",
    "choice": "mostly implementation choices open to both designs",
    "toolkit": "the choice of toolkit",
    "shared": "mostly the shared core",
}
DESIGN_KEYS = [k for k, (_, drive) in ROWS.items() if drive == "design"]
# The file of the run's folder that each stepping row steps to, for its share.
KIND_FILE = {"step_jpeg": "jpeg", "first_ms": "jpeg", "busy_second_ms": "jpeg", "step_png16": "png16",
             "step_webp": "webp", "step_small_png": "small_png"}


def _measures(data):
    wayland = data.get("settings", {}).get("wayland", False)
    return report.measures([pics.Picture(**p) for p in data["pictures"]], wayland)


def _median(data, viewer, key):
    stats = data["figures"].get(viewer, {}).get(key)
    return stats[0] if stats and key not in ("busy_right", "hold_right") else None


def figure(data, viewer, key):
    """The figure as the text shows it: "31 ms", "150 MiB", "3 of 5 runs"; "no figure" when there is none."""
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


def all_findings(data):
    """{key: Finding} for every row of the table that has a direction or counts runs."""
    out = {}
    for key, title, unit, _ in _measures(data):
        if key not in ROWS:
            continue
        out[key] = fnd.count(data, key, title) if unit == "runs" else fnd.compare(data, key, title, unit)
    return out


# -- the shares of choices ------------------------------------------------------------------------------

def _share_files(data):
    """{kind: file name} of the pictures that choice_shares decoded."""
    files = (data.get("choices") or {}).get("files", {})
    out = {}
    for p in data["pictures"]:
        if p["name"] in files:
            out.setdefault(p["kind"], p["name"])
    return out


def _ms(t):
    return "%s ms" % fnd.number(t[0], "ms")


def _ms_range(t):
    lo, hi = fnd.number(t[1], "ms"), fnd.number(t[2], "ms")
    return "%s ms (%s)" % (fnd.number(t[0], "ms"), lo if lo == hi else "%s–%s" % (lo, hi))


def _mb(n):
    return "%.1f MB" % (n / 1e6)


def decode_share(data, kind, short=False):
    """The clause that gives each program's decode path on the run's picture of `kind`, and each with the
    other's choice (`short`: in few words); None when they were not measured."""
    shares = data.get("choices") or {}
    name = _share_files(data).get(kind)
    if not name:
        return None
    t = {p: choices.timing(shares, name, p) for p in ("galvon", "galvon_whole", "orlisk", "orlisk_fitted")}
    if not all(t.values()):
        return None
    if short:
        return ("the decode alone (`%s`, bench/choice_shares): galvon's path %s, orlisk's %s; galvon decoding "
                "it whole %s, orlisk decoding it for its area %s" % (
                    name, _ms(t["galvon"]), _ms(t["orlisk"]), _ms(t["galvon_whole"]), _ms(t["orlisk_fitted"])))
    text = ("decoding `%s` alone, to the form each program hands its toolkit: galvon's path %s, orlisk's %s; "
            "with the other's choice, galvon decoding it whole %s and orlisk decoding it for its own area %s "
            "(median, lowest–highest of %d rounds in one process)" % (
                name, _ms_range(t["galvon"]), _ms_range(t["orlisk"]), _ms(t["galvon_whole"]),
                _ms(t["orlisk_fitted"]), len(shares["files"][name]["galvon"]["ms"])))
    if kind == "small_png":
        text += "; galvon's includes enlarging it to its area, which orlisk never does"
    return text


def memory_share(data):
    shares = data.get("choices") or {}
    name = _share_files(data).get("jpeg")
    if not name:
        return None
    g, o = choices.size(shares, name, "galvon"), choices.size(shares, name, "orlisk")
    if g is None or o is None:
        return None
    return ("the picture each keeps of the photo: orlisk the whole of it in RGBA8, %s; galvon its fitted "
            "picture and the copy it draws, %s; on Mesa's software driver orlisk's texture is one more copy "
            "of its picture in main memory (inferred from the driver, not measured)" % (_mb(o), _mb(g)))


def _shown(data, box):
    """The size a photo of the run takes fitted into `box`, as "W × H"."""
    p = data["pictures"][0]
    scale = min(box[0] / p["width"], box[1] / p["height"])
    return "%d × %d" % (round(p["width"] * scale), round(p["height"] * scale))


def share(data, name):
    """The text of {{share:NAME}}."""
    shares = data.get("choices")
    if not shares or "error" in shares:
        why = shares["error"] if shares else "the run left out what is measured once per comparison"
        return "not measured in this run (%s)" % why
    if name in ("jpeg", "png16", "webp", "small_png"):
        return decode_share(data, name) or "not measured in this run"
    if name == "areas":
        st = shares.get("settings", {})
        g, o = st.get("galvon_fit"), st.get("orlisk_fit")
        if not g or not o:
            return "not measured in this run"
        return ("galvon's main area %d × %d points, orlisk's central area %d × %d; a photo is shown at %s "
                "pixels in galvon and %s in orlisk" % (g[0], g[1], o[0], o[1], _shown(data, g), _shown(data, o)))
    if name == "memory":
        return memory_share(data) or "not measured in this run"
    if name == "premultiply":
        copy = "copy"
        plain = choices.timing(shares, "alpha_picture", "premultiply_plain", less=copy)
        srgb = choices.timing(shares, "alpha_picture", "premultiply_srgb", less=copy)
        if not plain or not srgb:
            return "not measured in this run"
        return ("on a 24-megapixel picture with alpha, galvon's plain premultiply %s, orlisk's in linear light "
                "through its table %s; on the photos, which have no alpha, both return at once" % (
                    _ms(plain), _ms(srgb)))
    if name == "exif":
        name_jpeg = _share_files(data).get("jpeg")
        read = choices.timing(shares, name_jpeg, "exif") if name_jpeg else None
        whole = choices.timing(shares, "alpha_picture", "turn_whole", less="copy")
        fitted = choices.timing(shares, "alpha_picture", "turn_fitted")
        if not read or not whole or not fitted:
            return "not measured in this run"
        return ("reading the tag %.3f ms; turning a picture a quarter: %s at galvon's fitted size, %s at the "
                "24-megapixel size orlisk decodes to (the run's photos have no tag, so neither program turns "
                "them)" % (read[0], _ms(fitted), _ms(whole)))
    raise ValueError("unknown placeholder {{share:%s}}" % name)


def row_share(data, key, short=False):
    """The share of a choice that drives row `key`, as a clause for its statement, or None."""
    if key in KIND_FILE:
        return decode_share(data, KIND_FILE[key], short)
    if key == "peak_rss":
        return memory_share(data)
    return None


# -- statements -----------------------------------------------------------------------------------------

def _cause(data, key):
    if key == "busy_first_ms":
        parts = [fnd.reaction_cause(data)]
        for v in (A, B):
            split = fnd.reaction_split(data, v)
            if split:
                parts.append("%s's two modes are those two kinds of first change: its %d fast runs changed the "
                             "status line first, its %d slow ones the picture" % (v, split[0], split[1]))
        return "; ".join(p for p in parts if p) or None
    if key == "hold_right":
        return "; ".join(c for c in (fnd.hold_cause(data, A), fnd.hold_cause(data, B)) if c) or None
    if key == "busy_second_ms":
        late = [r["busy_second_late_ms"] for v in (A, B) for r in data.get("runs", {}).get(v, [])
                if r.get("busy_second_late_ms") is not None]
        if late:
            return "the second key went out %.1f–%.1f ms after the first in these runs" % (
                1000 * drive.SECOND_KEY_DELAY + min(late), 1000 * drive.SECOND_KEY_DELAY + max(late))
    return None


def statement_for(data, f):
    """The full statement of one row: what holds, the cause the runs record, and what drives it."""
    lower, drive = ROWS[f.key]
    text = fnd.statement(f, lower or "lower", _cause(data, f.key))
    if text is None:
        return None
    text = text[:-1] + " (what drives it: %s)" % DRIVES[drive]
    note = row_share(data, f.key, short=True)
    if note:
        text += "; " + note
    return text + "."


def statements(data):
    F = all_findings(data)
    lines = [statement_for(data, f) for f in F.values()]
    lines = ["- " + s for s in lines if s]
    missing = [f.title for f in F.values() if f.kind == "missing"]
    if missing:
        lines.append("- Not measured for both programs in this run: %s." % "; ".join(missing))
    return "\n".join(lines) or "- No row has figures of both programs in this run."


def top_findings(data, count=3):
    """The design-driven rows that separate the programs most firmly, best first, as list items."""
    F = all_findings(data)
    ranked = sorted((f for k, f in F.items() if k in DESIGN_KEYS and fnd.strength(f) > 0),
                    key=lambda f: -fnd.strength(f))[:count]
    out = ["- " + statement_for(data, f) for f in ranked]
    if len(out) < count:
        out.append("- %s of the rows that the designs drive separate the programs in every run of this run "
                   "set." % ("No other" if out else "None"))
    return "\n".join(out)


# -- the conclusions ------------------------------------------------------------------------------------

def _row(f):
    return "(row “%s”)" % f.title


def _holds(f):
    """"in every run" / "in each pair of runs" for a finding that holds, else None."""
    return {"separated": "in every run", "paired": "in each pair of runs"}.get(f.kind)


def _both(f):
    return "galvon %s, orlisk %s" % (fnd.spread(f.a, f.unit), fnd.spread(f.b, f.unit))


def _compare_sentence(f, subject, lower):
    """"SUBJECT is LOWER in X in every run (spreads) (row …)." — or the neutral forms."""
    if f.kind == "missing":
        return None
    if _holds(f):
        return "%s is %s in %s %s (%s) %s." % (subject, lower, f.better, _holds(f), _both(f), _row(f))
    if f.kind == "same":
        return "%s is about the same in both (%s) %s." % (subject, _both(f), _row(f))
    return "%s follows no order that holds in every run (%s) %s." % (subject, _both(f), _row(f))


def for_user(data):
    F = all_findings(data)
    out = []
    f = F.get("busy_first_ms")
    if f and f.kind != "missing":
        s = _compare_sentence(f, "While a photo loads, the first sign that a key was taken", "sooner")
        cause = fnd.reaction_cause(data)
        out.append(s[:-1] + ("; " + cause if cause else "") + ".")
    for key, subject, lower in (("step_jpeg", "Stepping to the next photo", "quicker"),
                                ("busy_second_ms", "A second key pressed during a load reaching its picture",
                                 "quicker"),
                                ("first_ms", "The first picture after O", "sooner"),
                                ("window_ms", "The window at start", "up sooner")):
        if key in F:
            s = _compare_sentence(F[key], subject, lower)
            if s:
                out.append(s)
    f = F.get("hold_right")
    if f and f.kind != "missing":
        s = "After the next key is held down for %g s, galvon comes to rest on the picture that the presses " \
            "lead to in %d of %d runs, orlisk in %d of %d %s" % (pics.HOLD_SECONDS, sum(f.a), len(f.a), sum(f.b),
                                                                len(f.b), _row(f))
        cause = _cause(data, "hold_right")
        out.append(s + (": " + cause if cause else "") + ".")
    f = F.get("peak_rss")
    if f:
        s = _compare_sentence(f, "Memory at its peak", "lower")
        if s:
            out.append(s)
    return " ".join(out) or "No row a user meets has figures of both programs in this run."


def _gap(f):
    """orlisk's median less galvon's, or None."""
    if f is None or f.kind == "missing":
        return None
    return statistics.median(f.b) - statistics.median(f.a)


def _decode_gap(data, kind):
    shares = data.get("choices") or {}
    name = _share_files(data).get(kind)
    if not name:
        return None
    g, o = choices.timing(shares, name, "galvon"), choices.timing(shares, name, "orlisk")
    return None if not g or not o else o[0] - g[0]


def for_team(data, root):
    F = all_findings(data)
    out = []
    # What the designs drive.
    f = F.get("busy_first_ms")
    if f and f.kind != "missing":
        kinds = {v: [r.get("busy_first_change") for r in data.get("runs", {}).get(v, [])] for v in (A, B)}
        galvon_status = kinds[A] and all(k == "status" for k in kinds[A])
        if _holds(f) and f.better == A and galvon_status:
            out.append(
                "The reaction during a load is the designs' difference %s: galvon's update step sets the loading "
                "status at once and its read runs on a pool thread, so the status line reaches the screen before "
                "the picture, %s; orlisk's frame reads and decodes before it draws anything (%s), so its first "
                "change is the picture, %s. An immediate-mode program could move the read and the decode to a "
                "worker and poll it, as orlisk polls its folder dialog (%s), but its results would then arrive "
                "after the frame that asked for them, which galvon numbers to keep them in order (%s)." % (
                    _row(f), "%s in every run" % fnd.spread(f.a, "ms"),
                    place(root, "prototypes/orlisk/app/load.cpp:void load_current(Viewer& v, FrameContext& "
                                "context)"),
                    fnd.spread(f.b, "ms"), place(root, "prototypes/orlisk/app/dialog.cpp:if (worker.result."
                                                       "wait_for(std::chrono::seconds(0))"),
                    place(root, "prototypes/galvon/app/update.cpp:bool superseded(")))
        elif _holds(f) and f.better == A:
            out.append("galvon answers a key during a load sooner %s %s, but its first change was the picture "
                       "itself in %d of %d runs: the status line does not always reach the screen before the "
                       "decode (%s)." % (_holds(f), _row(f), kinds[A].count("picture"), len(kinds[A]), _both(f)))
        else:
            out.append("In this run set the reaction during a load does not single out the message-driven design "
                       "(%s) %s." % (_both(f), _row(f)))
    f = F.get("hold_right")
    if f and f.kind != "missing":
        if f.better == A:
            out.append("A held key is where the input models part: every press is a message of its own in galvon "
                       "(%s), a flag per key and frame in orlisk (%s), which ends on the picture the presses lead "
                       "to in %d of %d runs against galvon's %d of %d %s." % (
                           place(root, "prototypes/galvon/app/update.cpp:Task handle(Viewer& viewer, const "
                                       "WindowEvent& event)"),
                           place(root, "prototypes/orlisk/shell/frame_context.hpp:struct FrameInput {"),
                           sum(f.b), len(f.b), sum(f.a), len(f.a), _row(f)))
        elif f.better == B:
            out.append("After a held key orlisk ends on the right picture more often than galvon (%d of %d runs "
                       "against %d of %d) %s." % (sum(f.b), len(f.b), sum(f.a), len(f.a), _row(f)))
        else:
            out.append("After a held key both end on the right picture equally often (%d of %d runs) %s." % (
                sum(f.a), len(f.a), _row(f)))
    f = F.get("cpu_dialog")
    if f and f.kind != "missing":
        if max(f.a) == 0 and min(f.b) > 0:
            out.append("With the folder dialog open galvon uses no CPU at all and orlisk %s, every second "
                       "sampled %s: orlisk's frame has to run to see whether its worker ended, every 50 ms as its "
                       "rules say; galvon is woken by the dialog's result as by any message." % (
                           fnd.spread(f.b, f.unit), _row(f)))
        else:
            s = _compare_sentence(f, "CPU with the folder dialog open", "lower")
            if s:
                out.append(s)
    # What choices drive, with their shares.
    for key, kind, what in (("step_jpeg", "jpeg", "the step to a photo"),
                            ("step_png16", "png16", "the step to the 16-bit PNG")):
        f = F.get(key)
        row_gap, decode_gap = _gap(f), _decode_gap(data, kind)
        if row_gap is None or decode_gap is None:
            continue
        if abs(row_gap) < 1:
            out.append("On %s the programs are level (medians %.0f ms apart) %s." % (what, abs(row_gap), _row(f)))
            continue
        ahead = A if row_gap > 0 else B
        if decode_gap * row_gap > 0:
            share_pct = min(100, round(100 * decode_gap / row_gap))
            out.append("Of %s, where %s is ahead by %.0f ms in the medians %s, the two decode paths account for "
                       "%.0f ms (about %d %%): a choice either design could make (%s)." % (
                           what, ahead, abs(row_gap), _row(f), abs(decode_gap), share_pct, decode_share(data, kind)))
        else:
            out.append("On %s %s is ahead by %.0f ms in the medians %s although its decode path alone is the "
                       "slower by %.0f ms: the rest of the step (reading, handing the picture over, drawing) "
                       "decides it (%s)." % (what, ahead, abs(row_gap), _row(f), abs(decode_gap),
                                             decode_share(data, kind)))
    f = F.get("peak_rss")
    note = memory_share(data)
    if f and f.kind != "missing" and note:
        gap = _gap(f)
        out.append("Peak memory (%s) is %s apart in the medians %s; the choice of decode size accounts for much "
                   "of it: %s." % (_both(f), "%.0f MiB" % abs(gap), _row(f), note))
    # What the toolkits and the code cost.
    t = concerns.table(root)
    totals = {p: sum(code for c in concerns.ORDER for *_, code in t[p][c]) for p in (A, B)}
    gaps = sorted(((sum(c for *_, c in t[A][k]) - sum(c for *_, c in t[B][k]), k) for k in concerns.ORDER),
                  key=lambda g: -abs(g[0]))[:2]
    out.append("galvon is %d code lines, orlisk %d (the concern table above); the largest differences are in %s." % (
        totals[A], totals[B], " and ".join("%s (galvon %+d)" % (k, d) for d, k in gaps)))
    drv = questions.driver_mb(data, B)
    f = F.get("libraries_mb")
    if f and f.kind != "missing" and drv is not None:
        out.append("The toolkits decide the footprint %s: %s, of which orlisk's OpenGL driver and what it pulls in, "
                   "loaded at run time, are %.0f MB on this machine." % (_row(f), _both(f), drv))
    return " ".join(out)


# -- the rest ---------------------------------------------------------------------------------------------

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
    return "%s, %s cores, load average %.1f before and %.1f after the runs (the 1-minute load of the whole " \
           "machine), tree %s; %s" % (m.get("processor", "unknown processor"), m.get("cores", "?"),
                                      m.get("load_before", 0.0), m.get("load_after", 0.0),
                                      m.get("commit", "unknown"), where)


def runs_text(data):
    counts = data.get("counts", {})
    n = sorted({c[1] for c in counts.values()}) or [0]
    text = "%d run%s of each viewer" % (n[-1], "" if n[-1] == 1 else "s")
    sets = data.get("sets") or []
    if len(sets) > 1:
        text += ", in %d sets made one after the other (%s), taken together: a statement below holds in " \
                "each set" % (len(sets), ", ".join("%d runs from %s" % (s["runs"], s["date"]) for s in sets))
    return text


def render(template, data, table, chart_name, root):
    """The template with every placeholder filled in; raises ValueError for one it does not know."""
    simple = {
        "table": lambda: table,
        "chart": lambda: "![the comparison chart](%s)" % chart_name,
        "date": lambda: data.get("date", "an unknown date"),
        "machine": lambda: machine_text(data),
        "runs": lambda: runs_text(data),
        "findings": lambda: top_findings(data),
        "statements": lambda: statements(data),
        "for_user": lambda: for_user(data),
        "for_team": lambda: for_team(data, root),
        "concerns": lambda: concerns.markdown(root)[0],
        "concerns_where": lambda: concerns.markdown(root)[1],
        "accessibility": lambda: questions.accessibility(data),
        "hidpi": lambda: questions.hidpi(data),
        "portability": lambda: questions.portability(root),
        "licences": lambda: questions.licences(data),
        "footprint": lambda: questions.footprint_text(data),
        "testability": lambda: questions.testability(root),
    }

    def fill(match):
        name = match.group(1)
        if name in simple:
            return simple[name]()
        kind, _, rest = name.partition(":")
        if kind == "fig":
            viewer, _, key = rest.partition(":")
            return figure(data, viewer, key)
        if kind == "share":
            return share(data, rest)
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
