"""Statements about galvon against orlisk that hold across every run of a comparison, written from the
runs' own figures.

For each row of the table, the runs of both programs are set side by side (run i of one against run i of
the other: the runs alternate between the viewers, so each pair met the same load) and the row is
classed by what holds in all of them:

    separated  every run of one is below every run of the other
    paired     one is below the other in every pair of runs, though their spreads overlap
    same       neither of those, and the medians are within SAME of each other (in each run set, when
               the runs come from several sets taken together)
    mixed      neither: the text gives both spreads, how many pairs each won, and a second mode where
               one shows (a gap between two groups of runs far wider than either group), with what the
               runs recorded as its cause where they record one
    missing    a program has no figure for the row: nothing is claimed

Counts (the runs that end on the right picture) are stated as the counts. Every sentence of the written
comparison that compares the programs comes from one of these, so a figure that points the other way
changes the sentence: nothing is ever worded ahead of the figures.
"""

import math
import statistics

A, B = "galvon", "orlisk"
SAME = 0.15  # medians within 15 % of each other read as about the same


class Finding:
    """One row compared: `kind` as in the module's text, `better` the program lower on the row (None when
    neither is), `a` and `b` the runs' values of galvon and orlisk."""

    def __init__(self, key, title, unit, a, b):
        self.key, self.title, self.unit = key, title, unit
        self.a, self.b = a, b
        self.kind, self.better, self.wins = "missing", None, None
        self.ratio = None
        self.close = False  # the medians within SAME of each other, in each run set

    @property
    def worse(self):
        return None if self.better is None else (B if self.better == A else A)

    def values(self, viewer):
        return self.a if viewer == A else self.b


# Per-run fields of results.json behind the rows that are not read straight from a field of the same name.
_FIELDS = {"peak_rss": ("peak_rss_kib", 1 / 1024), "busy_right": ("busy_final_right", None),
           "hold_right": ("hold_final_right", None)}


def run_values(data, viewer, key):
    """The values of one row for each run of `viewer` (the CPU rows: each second sampled), in run order;
    a run that has no value for it is left out."""
    runs = data.get("runs", {}).get(viewer)
    if runs is None:
        # A result set without runs (older ones) has only its medians.
        stats = data.get("figures", {}).get(viewer, {}).get(key)
        return [] if not stats or key.endswith("_right") else [stats[0]]
    if key.startswith("step_"):
        kind = key[len("step_"):]
        out = []
        for r in runs:
            ms = [m for k, m in r.get("steps", []) if k == kind]
            if ms:
                out.append(statistics.median(ms))
        return out
    if key in ("cpu_idle", "cpu_dialog"):
        return [v for r in runs for v in r.get(key) or []]
    if key == "libraries_mb":
        return [sum(n for _, n in r["mapped_libraries"]) / 1e6 for r in runs if r.get("mapped_libraries")]
    if key == "binary":
        stats = data.get("figures", {}).get(viewer, {}).get("binary")
        return [stats[0]] if stats else []
    field, scale = _FIELDS.get(key, (key, 1))
    values = [r.get(field) for r in runs if r.get(field) is not None]
    return values if scale is None else [v * scale for v in values]


def _each_set(data):
    """The result set of each run set that `data` takes together (merge.py), or [data] for one run set."""
    sets = data.get("sets") or []
    if len(sets) < 2 or "runs" not in data:
        return [data]
    out, start = [], {}
    for s in sets:
        lengths = s.get("lengths", {})
        runs = {}
        for viewer, n in lengths.items():
            first = start.get(viewer, 0)
            runs[viewer] = data["runs"].get(viewer, [])[first:first + n]
            start[viewer] = first + n
        out.append(dict(data, runs=runs, sets=[s]))
    return out


def _medians_close(a, b):
    ma, mb = statistics.median(a), statistics.median(b)
    return (ma == mb == 0) or (min(ma, mb) > 0 and max(ma, mb) / min(ma, mb) <= 1 + SAME)


def _paired(a, b):
    return len(a) == len(b) and len(a) >= 2


def compare(data, key, title, unit):
    """The Finding for one row where a lower figure is better."""
    f = Finding(key, title, unit, run_values(data, A, key), run_values(data, B, key))
    a, b = f.a, f.b
    if not a or not b:
        return f
    ma, mb = statistics.median(a), statistics.median(b)
    f.ratio = (max(ma, mb) / min(ma, mb)) if min(ma, mb) > 0 else None
    f.close = all(sa and sb and _medians_close(sa, sb)
                  for sa, sb in ((run_values(d, A, key), run_values(d, B, key)) for d in _each_set(data)))
    # The CPU rows are seconds sampled in one run, not runs: they pair with nothing.
    if _paired(a, b) and not key.startswith("cpu_"):
        f.wins = (sum(x < y for x, y in zip(a, b)), sum(y < x for x, y in zip(a, b)), len(a))
    if max(a) < min(b):
        f.kind, f.better = "separated", A
    elif max(b) < min(a):
        f.kind, f.better = "separated", B
    elif f.wins and f.wins[0] == f.wins[2]:
        f.kind, f.better = "paired", A
    elif f.wins and f.wins[1] == f.wins[2]:
        f.kind, f.better = "paired", B
    elif f.close:
        f.kind = "same"
    else:
        f.kind = "mixed"
    return f


def count(data, key, title):
    """The Finding for a row of counts of runs (that end on the right picture): `a` and `b` are booleans,
    `better` the program with the larger share."""
    f = Finding(key, title, "runs", run_values(data, A, key), run_values(data, B, key))
    if not f.a or not f.b:
        return f
    sa, sb = sum(f.a) / len(f.a), sum(f.b) / len(f.b)
    if sa == sb:
        f.kind = "same"
    else:
        f.kind = "separated" if {sa, sb} == {0.0, 1.0} else "mixed"
        f.better = A if sa > sb else B
    return f


def modes(values, unit):
    """(low group, high group) when the values fall into two groups of at least two runs each with a gap
    between them far wider than either group (twice the wider, and a quarter of the median at least);
    None otherwise."""
    v = sorted(values)
    if len(v) < 4:
        return None
    gap, at = max((v[i + 1] - v[i], i) for i in range(len(v) - 1))
    low, high = v[:at + 1], v[at + 1:]
    if len(low) < 2 or len(high) < 2:
        return None
    wider = max(low[-1] - low[0], high[-1] - high[0])
    floor = 5.0 if unit == "ms" else 0.0
    if gap > 2 * wider and gap > 0.25 * statistics.median(v) and gap > floor:
        return low, high
    return None


def number(value, unit):
    if unit in ("ms", "MB", "KiB"):
        return "%.0f" % value if abs(value) >= 10 else "%.1f" % value
    if unit == "MiB":
        return "%.0f" % value if abs(value) >= 100 else "%.1f" % value
    if unit.startswith("%"):
        return "%.2f" % value
    return "%g" % value


def unit_text(unit):
    return {"% of a core": "% of a core", "pictures": "pictures", "presses": "presses"}.get(unit, unit)


def spread(values, unit):
    """"22–107 ms" (lowest to highest), or "22 ms" when they are all one."""
    lo, hi = min(values), max(values)
    text = number(lo, unit) if number(lo, unit) == number(hi, unit) else "%s–%s" % (number(lo, unit),
                                                                                     number(hi, unit))
    return "%s %s" % (text, unit_text(unit))


def runs_word(n, samples=False):
    return ("%d second%s sampled" if samples else "%d run%s") % (n, "" if n == 1 else "s")


def _modes_text(viewer, values, unit):
    found = modes(values, unit)
    if not found:
        return None
    low, high = found
    return "%s's is bimodal: %d runs at %s, %d at %s" % (viewer, len(low), spread(low, unit), len(high),
                                                         spread(high, unit))


def statement(f, what_lower="lower", cause=None):
    """The sentence that the Finding supports, naming its row; None for a missing one. `what_lower` says
    what the lower figure means ("sooner"); `cause` is a clause that the runs give for the spread."""
    if f.kind == "missing":
        return None
    samples = f.key.startswith("cpu_")
    n = min(len(f.a), len(f.b))
    head = "**%s**" % f.title
    both = "galvon %s, orlisk %s" % (spread(f.a, f.unit), spread(f.b, f.unit))
    if f.unit == "runs":
        text = "%s: galvon in %d of %d runs, orlisk in %d of %d" % (head, sum(f.a), len(f.a), sum(f.b), len(f.b))
        if f.kind == "same":
            text += " (the same share)"
    elif f.kind == "separated":
        every = "every second sampled" if samples else "every run"
        close = f.close and f.ratio is not None
        text = "%s: %s for %s in %s%s (%s)%s" % (
            head, what_lower, f.better, every, ", by little" if close else "", both,
            "" if not f.ratio or close else ", medians ×%.1f apart" % f.ratio)
    elif f.kind == "paired":
        text = "%s: %s for %s in each of the %d pairs of runs, though the spreads overlap (%s)" % (
            head, what_lower, f.better, n, both)
    elif f.kind == "same" and max(f.a + f.b) == 0:
        text = "%s: 0 for both in %s" % (head, "every second sampled" if samples else "every run")
    elif f.kind == "same":
        text = "%s: about the same (%s; medians within %d %%)" % (head, both, round(SAME * 100))
    else:
        text = "%s: no order that holds in every run (%s)" % (head, both)
        if f.wins:
            text += "; galvon lower in %d of %d pairs, orlisk in %d" % (f.wins[0], f.wins[2], f.wins[1])
    if f.unit != "runs" and f.kind in ("mixed", "paired", "same"):
        bimodal = [t for t in (_modes_text(A, f.a, f.unit), _modes_text(B, f.b, f.unit)) if t]
        if bimodal:
            text += "; " + "; ".join(bimodal)
    if cause:
        text += ": " + cause
    return text + "."


def reaction_cause(data):
    """What changed first after the first key, by program: "galvon's first change was its status line in
    9 of 10 runs, the picture in 1; orlisk's was the picture in every run". None without records."""
    parts = []
    for v in (A, B):
        kinds = [r.get("busy_first_change") for r in data.get("runs", {}).get(v, []) if r.get("busy_first_change")]
        if not kinds:
            continue
        status = kinds.count("status")
        if status == len(kinds):
            parts.append("%s's first change was its status line in every run" % v)
        elif status == 0:
            parts.append("%s's was the picture itself in every run" % v if parts else
                         "%s's first change was the picture itself in every run" % v)
        else:
            parts.append("%s's first change was its status line in %d of %d runs and the picture itself in "
                         "the others" % (v, status, len(kinds)))
    return "; ".join(parts) or None


def reaction_split(data, viewer):
    """For a bimodal reaction row: whether its fast runs are those whose first change was the status line
    and its slow runs those where it was the picture. (fast status runs, slow picture runs, runs) or None."""
    runs = [r for r in data.get("runs", {}).get(viewer, []) if r.get("busy_first_ms") is not None]
    found = modes([r["busy_first_ms"] for r in runs], "ms")
    if not found:
        return None
    cut = found[1][0]
    fast = [r for r in runs if r["busy_first_ms"] < cut]
    slow = [r for r in runs if r["busy_first_ms"] >= cut]
    if all(r.get("busy_first_change") == "status" for r in fast) and \
            all(r.get("busy_first_change") == "picture" for r in slow):
        return len(fast), len(slow), len(runs)
    return None


def hold_cause(data, viewer):
    """For a program that did not end on the right picture after the held key in every run: how many
    pictures it put on screen for how many presses in those runs, as a clause; None otherwise."""
    runs = [r for r in data.get("runs", {}).get(viewer, []) if r.get("hold_final_right") is False]
    if not runs:
        return None
    shown = [r["hold_shown"] for r in runs if r.get("hold_shown") is not None]
    presses = [r["hold_presses"] for r in runs if r.get("hold_presses") is not None]
    if not shown or not presses:
        return None
    return "in the %s where %s ended elsewhere it put %s on screen for %s" % (
        runs_word(len(runs)), viewer, spread(shown, "pictures"), spread(presses, "presses"))


def strength(f):
    """How firmly a Finding separates the programs, for ranking: separated rows first, then paired ones,
    each by the ratio of their medians (a count row that is all against none ranks as separated)."""
    if f.kind == "separated":
        return 3 + (math.log(f.ratio) if f.ratio else 1.0)
    if f.kind == "paired":
        return 2 + (math.log(f.ratio) if f.ratio else 0.0)
    if f.kind == "mixed" and f.unit == "runs":
        return 1.5
    return 0.0
