"""Run sets made one after the other, taken as one: a statement written from them holds in each of them.

    compare/compare.py --merge DIR [DIR ...] --out OUT [--write-docs]

Each DIR is the output folder of a run set (its results.json). The runs of every viewer are taken set after
set, in the order the folders are given, so that run i of one viewer still met the load that run i of the
others met; the summaries are made again from those runs. What a set measures once (the footprint, the
accessibility and display readings, the decode paths' shares) comes from the first set. The sets must
hold the same viewers and the same pictures, and be made from the same tree.
"""

import re

import drive
import report


class MergeError(ValueError):
    pass


def _check_alike(datas):
    first = datas[0]
    for d in datas[1:]:
        if d["names"] != first["names"]:
            raise MergeError("the run sets hold other viewers: %s against %s" % (d["names"], first["names"]))
        if d["pictures"] != first["pictures"]:
            raise MergeError("the run sets were made on other pictures")
        if d.get("machine", {}).get("commit") != first.get("machine", {}).get("commit"):
            raise MergeError("the run sets were made from other trees")


def merge(datas, viewers):
    """One result set, shaped as results.json, from several; `viewers` maps a name to its drive.Viewer."""
    if not datas:
        raise MergeError("no run set given")
    _check_alike(datas)
    first, last = datas[0], datas[-1]
    names = first["names"]
    runs = {n: [r for d in datas for r in d["runs"][n]] for n in names}
    figures = {}
    for n in names:
        binary = first["figures"][n].get("binary")
        results = [drive.RunResult(**r) for r in runs[n]]
        figures[n] = report.aggregate(viewers[n], results, None if binary is None else binary[0] * 1024)
    counts = {n: (sum(d["counts"][n][0] for d in datas), sum(d["counts"][n][1] for d in datas)) for n in names}
    faults = {n: ["set %d, %s" % (i + 1, f) for i, d in enumerate(datas) for f in d["faults"].get(n, [])]
              for n in names}
    seconds = sum(d.get("seconds", 0.0) for d in datas)
    machine = dict(first.get("machine", {}), load_after=last.get("machine", {}).get("load_after", 0.0))
    sets = [{"date": d.get("date"), "runs": max(c[1] for c in d["counts"].values()),
             "lengths": {n: len(d["runs"][n]) for n in names},
             "load_before": d.get("machine", {}).get("load_before"),
             "load_after": d.get("machine", {}).get("load_after")} for d in datas]
    total = max(c[1] for c in counts.values())
    text = re.sub(r"^\d+ runs per viewer", "%d runs per viewer" % total, first.get("settings_text", ""))
    text = re.sub(r"took \d+ s", "took %.0f s" % seconds, text)
    text = re.sub(r"load average [\d.]+ before the runs, [\d.]+ after",
                  "load average %.1f before the runs, %.1f after" % (machine.get("load_before", 0.0),
                                                                    machine["load_after"]), text)
    settings_text = "%s Run sets: %s." % (text, "; ".join(
        "%s, %d runs, load %.1f before and %.1f after" % (s["date"], s["runs"], s["load_before"] or 0.0,
                                                         s["load_after"] or 0.0) for s in sets))
    merged = dict(first)
    merged.update({"runs": runs,
                   "figures": figures, "counts": counts, "faults": faults, "seconds": seconds,
                   "machine": machine, "sets": sets, "settings_text": settings_text,
                   "date": "%s to %s" % (first.get("date"), last.get("date"))})
    return merged
