"""Turns the runs' figures into the Markdown table, the gnuplot chart and the raw JSON of one comparison."""

import json
import os
import statistics
import subprocess

import pictures as pics

KIND_TITLES = {
    "jpeg": "next picture: %s JPEG",
    "png16": "next picture: %s 16-bit PNG",
    "webp": "next picture: %s WebP",
    "small_png": "next picture: %s PNG",
}


def summary(values):
    """(median, first quartile, third quartile) of the values, or None when there are none."""
    values = sorted(v for v in values if v is not None)
    if not values:
        return None
    if len(values) == 1:
        return values[0], values[0], values[0]
    q1, q2, q3 = statistics.quantiles(values, n=4, method="inclusive")
    return q2, q1, q3


def megapixel_text(picture):
    mp = picture.width * picture.height / 1e6
    if mp < 0.1:
        return "%dx%d" % (picture.width, picture.height)
    return ("%.0f MP" if mp >= 10 else "%.1f MP") % mp


# What the held key's presses are: counted as the X server delivers them, or worked out from the repeat info
# that a Wayland compositor gives its clients, which repeat the key themselves.
PRESSES_X11 = "presses the X server delivered"
PRESSES_WAYLAND = "presses a client makes from the compositor's repeat info"


def measures(pictures, wayland=False):
    """The rows of the table, grouped as start-up, stepping, busy behaviour and cost: (key, title, unit,
    is a latency). On Wayland the held key's presses are worked out from the repeat info, not counted."""
    by_kind = {}
    for p in pictures:
        by_kind.setdefault(p.kind, p)
    photo = megapixel_text(pictures[0])
    rows = [
        ("window_ms", "start -> window shown", "ms", True),
        ("first_ms", "O -> first picture (%s JPEG)" % photo, "ms", True),
        ("peer_first_ms", "start -> first picture (folder on the command line)", "ms", True),
    ]
    for kind in pics.KINDS:
        if kind in by_kind:
            rows.append(("step_" + kind, KIND_TITLES[kind] % megapixel_text(by_kind[kind]), "ms", True))
    rows += [
        ("busy_first_ms", "two keys while a %s JPEG loads: first key -> first change on screen" % photo, "ms",
         True),
        ("busy_second_ms", "two keys while a %s JPEG loads: second key (20 ms on) -> its picture" % photo, "ms",
         True),
        ("busy_right", "two keys while a %s JPEG loads: runs that come to rest on the second key's picture" % photo,
         "runs", False),
        ("hold_shown", "holding next %g s over %s JPEGs: pictures put on screen" % (pics.HOLD_SECONDS, photo),
         "pictures", False),
        ("hold_presses", "holding next %g s: %s" % (pics.HOLD_SECONDS, PRESSES_WAYLAND if wayland else PRESSES_X11),
         "presses", False),
        ("hold_last_ms", "holding next %g s: release -> last picture" % pics.HOLD_SECONDS, "ms", True),
        ("hold_right", "holding next %g s: runs that end on the picture at the final position" % pics.HOLD_SECONDS,
         "runs", False),
        ("resize_ms", "window resize -> %s JPEG re-fitted" % photo, "ms", True),
        ("large_ms", "O -> first picture, folder of %s images and %s other entries" % (
            _thousands(pics.LARGE_IMAGES), _thousands(pics.LARGE_OTHERS)), "ms", True),
        ("peer_large_ms", "start -> first picture, that folder on the command line", "ms", True),
        ("cpu_idle", "CPU, idle", "% of a core", False),
        ("cpu_dialog", "CPU, folder dialog open", "% of a core", False),
        ("peak_rss", "peak resident memory", "MiB", False),
        ("binary", "binary size, stripped", "KiB", False),
        ("libraries_mb", "shared libraries mapped while it runs, besides the binary", "MB", False),
    ]
    return rows


def _thousands(n):
    return "{:,}".format(n)


def aggregate(viewer, runs, binary_bytes):
    """The summaries of one viewer's runs, keyed as in measures(); a key is missing where the measure does
    not apply to the viewer (a peer has no open key and no dialog). `busy_right` and `hold_right` are
    (runs that came to rest on the right picture, runs that measured it)."""
    out = {}
    if viewer.peer:
        out["peer_first_ms"] = summary([r.first_ms for r in runs])
        out["peer_large_ms"] = summary([r.large_ms for r in runs])
    else:
        out["first_ms"] = summary([r.first_ms for r in runs])
        out["large_ms"] = summary([r.large_ms for r in runs])
        out["cpu_dialog"] = summary([v for r in runs for v in r.cpu_dialog])
    out["window_ms"] = summary([r.window_ms for r in runs])
    for kind in pics.KINDS:
        out["step_" + kind] = summary([ms for r in runs for k, ms in r.steps if k == kind])
    for key in ("busy_first_ms", "busy_second_ms", "hold_shown", "hold_presses", "hold_last_ms", "resize_ms"):
        out[key] = summary([getattr(r, key) for r in runs])
    for key, field in (("busy_right", "busy_final_right"), ("hold_right", "hold_final_right")):
        ended = [getattr(r, field) for r in runs if getattr(r, field) is not None]
        out[key] = (sum(ended), len(ended)) if ended else None
    out["cpu_idle"] = summary([v for r in runs for v in r.cpu_idle])
    out["peak_rss"] = summary([r.peak_rss_kib / 1024 for r in runs if r.peak_rss_kib is not None])
    out["binary"] = None if binary_bytes is None else (binary_bytes / 1024,) * 3
    out["libraries_mb"] = summary([sum(n for _, n in r.mapped_libraries) / 1e6 for r in runs
                                   if r.mapped_libraries])
    return out


def _number(value, unit):
    if unit in ("pictures", "presses"):
        return "%g" % value
    if unit in ("ms", "KiB", "MB"):
        return "%.0f" % value if value >= 10 else "%.1f" % value
    if unit.startswith("%"):
        # An idle program uses hundredths of a core; one decimal would show them all as nothing.
        return "%.2f" % value if value < 10 else "%.1f" % value
    return "%.1f" % value


def _cell(stats, unit, fastest):
    if unit == "runs":
        return "%d/%d" % stats
    median, q1, q3 = stats
    text = _number(median, unit)
    if (q1, q3) != (median, median) or unit == "ms":
        text += " (%s–%s)" % (_number(q1, unit), _number(q3, unit))
    if fastest:
        text += " ×%.2f" % (median / fastest)
    return text


def markdown(names, figures, faults, run_counts, pictures, lines, missing_peers, settings, wayland=False):
    """The report as Markdown: the comparison table (a column per viewer), the faults, the lines of code
    per layer, and a note of the peers that are not installed."""
    # A row that no viewer has a figure for (a picture kind that the steps never reached) is left out.
    rows = [m for m in measures(pictures, wayland) if any(figures[n].get(m[0]) for n in names)]
    out = ["| measure | " + " | ".join(names) + " |", "|---" * (len(names) + 1) + "|"]
    ok = ["%d/%d" % (run_counts[n][0], run_counts[n][1]) for n in names]
    out.append("| runs without a fault | " + " | ".join(ok) + " |")
    for key, title, unit, latency in rows:
        medians = [figures[n][key][0] for n in names if figures[n].get(key) and unit != "runs"]
        fastest = min(medians) if latency and medians and min(medians) > 0 else None
        cells = []
        for n in names:
            if key not in figures[n]:
                cells.append("n/a")
            elif figures[n][key] is None:
                cells.append("—")
            else:
                cells.append(_cell(figures[n][key], unit, fastest))
        out.append("| %s (%s) | %s |" % (title, unit, " | ".join(cells)))
    out.append("")
    out.append("Each cell: median (first quartile–third quartile); latencies also as a ratio to the fastest "
               "viewer in this run. %s" % settings)
    out.append("")
    if any(faults[n] for n in names):
        out.append("Faults:")
        out.append("")
        for n in names:
            for text in faults[n]:
                out.append("- %s: %s" % (n, text))
    else:
        out.append("Faults: none.")
    out.append("")
    if missing_peers:
        out.append("Peers: " + ", ".join("%s not installed" % p for p in missing_peers) + ".")
        out.append("")
    if lines:
        out.append("| layer | files | code lines | test code lines |")
        out.append("|---|---|---|---|")
        for layer, (files, code, tests) in lines:
            out.append("| %s | %d | %s | %s |" % (layer, files, "—" if code is None else code,
                                                  "—" if tests is None else tests))
        out.append("")
    return "\n".join(out)


def count_lines(root, layers):
    """[(layer, (files, code lines, test code lines))] of C++ by cloc; a layer is (name, folder or None,
    excluded subfolder names, tests folder or None), and what it has no folder for is None. A row with
    only a tests folder counts that folder's files. Folders that do not exist count as nothing."""
    def cloc(folder, excluded):
        if not os.path.isdir(folder):
            return 0, 0
        # Only the C++ counts: build files and the test scripts are not part of a layer's design.
        args = ["cloc", "--json", "--quiet", "--include-lang=C++,C/C++ Header"]
        if excluded:
            args.append("--exclude-dir=" + ",".join(excluded))
        done = subprocess.run(args + [folder], capture_output=True, timeout=120)
        if done.returncode != 0:
            raise RuntimeError("cloc failed: " + done.stderr.decode(errors="replace"))
        data = json.loads(done.stdout or b"{}")
        total = data.get("SUM", {})
        return total.get("nFiles", 0), total.get("code", 0)

    out = []
    for name, folder, excluded, tests in layers:
        files, code = cloc(os.path.join(root, folder), excluded) if folder else (0, None)
        test_files, test_code = cloc(os.path.join(root, tests), []) if tests else (0, None)
        out.append((name, (files if folder else test_files, code, test_code)))
    return out


def stripped_size(binary, scratch):
    """The size in bytes of the binary without symbols and debug information, or None."""
    target = os.path.join(scratch, "stripped-" + os.path.basename(binary))
    done = subprocess.run(["objcopy", "--strip-all", binary, target], capture_output=True, timeout=60)
    if done.returncode != 0:
        return None
    size = os.path.getsize(target)
    os.remove(target)
    return size


# The chart's panels, left to right and top to bottom: (title, kind, logarithmic, [(key, tick label)]). A
# "bars" panel shows each viewer's median with whiskers from the first to the third quartile; a "counts"
# panel the runs that came to rest on the right picture, each bar labelled "k/n"; a "runs" panel every run
# of one row as a point, so that its spread (two modes, say) shows. A viewer with no figure for a bar is
# marked "n/m" (not measured) where its bar would stand; a figure of 0 is a bar of no height marked "0".
CHART_COLOURS = ["#3b6fb6", "#d9822b", "#4a9a4a", "#a04a9a", "#7a7a7a", "#c03c3c"]
NOT_MEASURED = "n/m"


def chart_panels(pictures):
    by_kind = {}
    for p in pictures:
        by_kind.setdefault(p.kind, p)
    kind_labels = {"jpeg": "%s\\nJPEG", "png16": "%s\\n16-bit PNG", "webp": "%s\\nWebP", "small_png": "%s\\nPNG"}
    return [
        ("Start-up (ms)", "bars", False, [
            ("window_ms", "start ->\\nwindow shown"),
            ("first_ms", "O ->\\nfirst picture"),
            ("peer_first_ms", "start -> first picture\\n(peers: folder given)")]),
        ("Stepping: key -> next picture (ms, logarithmic)", "bars", True, [
            ("step_" + k, kind_labels[k] % megapixel_text(by_kind[k])) for k in pics.KINDS if k in by_kind]),
        ("Two keys during a load: first key -> first change (ms), every run", "runs", False, [
            ("busy_first_ms", "")]),
        ("Busy (ms, logarithmic)", "bars", True, [
            ("busy_second_ms", "key 2 ->\\nits picture"),
            ("hold_last_ms", "held key let go\\n-> last picture"),
            ("resize_ms", "resize ->\\nre-fitted"),
            ("large_ms", "O -> large\\nfolder's picture"),
            ("peer_large_ms", "start -> large\\nfolder's (peers)")]),
        ("Held next key %g s: pictures put on screen" % pics.HOLD_SECONDS, "bars", False, [
            ("hold_shown", "pictures put on screen\\n(of PRESSES presses)")]),
        ("Runs that come to rest on the right picture", "counts", False, [
            ("hold_right", "after the held key"),
            ("busy_right", "after two keys")]),
        ("Cost: CPU (% of one core)", "bars", False, [
            ("cpu_idle", "idle"),
            ("cpu_dialog", "folder dialog\\nopen")]),
        ("Cost: peak resident memory (MiB)", "bars", False, [
            ("peak_rss", "after a round\\nthrough the folder")]),
        ("Cost: shared libraries mapped (MB)", "bars", False, [
            ("libraries_mb", "besides\\nthe binary")]),
    ]


def _bar_x(cluster, viewer, viewers, gap=1):
    """The centre of a viewer's bar in a cluster of gnuplot's clustered histogram."""
    return cluster + (viewer - (viewers - 1) / 2) / (viewers + gap)


def chart(out_dir, names, figures, pictures, runs=None):
    """Writes chart.png (and the gnuplot script and data beside it): one panel per group of measures,
    each viewer in the same colour in every panel, one legend for all (see chart_panels). `runs` gives each
    viewer's runs (results.json's "runs") for the panel of every run. Gives the path, or raises
    RuntimeError when gnuplot fails."""
    def triple(stats):
        return "? ? ?" if not stats else "%g %g %g" % stats

    panels = chart_panels(pictures)
    presses = sorted({round(figures[n]["hold_presses"][0]) for n in names if figures[n].get("hold_presses")})
    presses_text = "%d" % presses[0] if len(presses) == 1 else "%d–%d" % (presses[0], presses[-1]) if presses \
        else "no"
    columns, rows = 3, (len(panels) + 2) // 3
    width, height = 1.0 / columns, 0.9 / rows
    script = ["set terminal png size 1500,%d font ',10'" % (360 * rows), "set output 'chart.png'",
              "set datafile missing '?'", "set style data histograms",
              "set style histogram errorbars gap 1 lw 1", "set style fill solid 0.85 border -1",
              "set grid ytics", "set xtics nomirror scale 0", "set bmargin 4",
              "set multiplot title 'vistrel viewers side by side: medians, whiskers from the first to the "
              "third quartile; n/m: not measured' font ',13'"]
    label_id = 10
    for i, (title, kind, logarithmic, bars) in enumerate(panels):
        bars = [(key, label.replace("PRESSES", presses_text)) for key, label in bars]
        data = "panel%d.dat" % (i + 1)
        script.append("set size %g,%g" % (width, height))
        script.append("set origin %g,%g" % ((i % columns) * width, 0.9 - (i // columns + 1) * height))
        script.append("set title '%s'" % title)
        # The one legend, above the panels; every later panel uses the same colours in the same order.
        script.append("set key at screen 0.5,0.945 center top horizontal samplen 2 font ',11'" if i == 0
                      else "unset key")
        labels = []
        if kind == "runs":
            key = bars[0][0]
            values = {n: [r.get(key) for r in (runs or {}).get(n, []) if r.get(key) is not None] for n in names}
            with open(os.path.join(out_dir, data), "w") as f:
                for j, n in enumerate(names):
                    # Each viewer's runs side by side across its slot, in run order.
                    count = len(values[n])
                    for k, v in enumerate(values[n]):
                        f.write("%g %g\n" % (j - 0.3 + 0.6 * (k + 0.5) / count, v))
                    f.write("\n\n")
            top = max([v for vs in values.values() for v in vs] or [1])
            script.append("unset logscale y\nset yrange [0:%g]" % (top * 1.15))
            script.append("set xrange [-0.6:%g]" % (len(names) - 0.4))
            script.append("set xtics (%s)" % ", ".join('"%s" %d' % (n, j) for j, n in enumerate(names)))
            for j, n in enumerate(names):
                if not values[n]:
                    labels.append((j, NOT_MEASURED))
            plots = ["'%s' index %d using 1:2 with points pt 7 ps 1.2 lc rgb '%s' notitle" % (
                data, j, CHART_COLOURS[j % len(CHART_COLOURS)]) for j, n in enumerate(names) if values[n]]
            for x, text in labels:
                label_id += 1
                script.append("set label %d '%s' at first %g, graph 0.05 center" % (label_id, text, x))
            script.append("plot " + ", ".join(plots) if plots else
                          "set label 1 'no figures' at graph 0.5,0.5 center\nplot [0:1] [0:1] NaN notitle\n"
                          "unset label 1")
            for k in range(label_id - len(labels) + 1, label_id + 1):
                script.append("unset label %d" % k)
            continue
        with open(os.path.join(out_dir, data), "w") as f:
            for c, (key, _) in enumerate(bars):
                cells = []
                for j, n in enumerate(names):
                    stats = figures[n].get(key)
                    if kind == "counts":
                        if stats:
                            labels.append((_bar_x(c, j, len(names)), "%d/%d" % tuple(stats), stats[0]))
                        cells.append("? ? ?" if not stats else "%g %g %g" % (stats[0], stats[0], stats[0]))
                        if not stats:
                            labels.append((_bar_x(c, j, len(names)), NOT_MEASURED, 0))
                        continue
                    if not stats:
                        labels.append((_bar_x(c, j, len(names)), NOT_MEASURED, None))
                    elif stats[0] == 0:
                        labels.append((_bar_x(c, j, len(names)), "0", None))
                    cells.append(triple(stats))
                f.write(" ".join(cells) + "\n")
        has_data = any(figures[n].get(key) for key, _ in bars for n in names)
        # Headroom above the tallest whisker, so that the frame never cuts a bar off.
        if kind == "counts":
            top = max([figures[n][key][1] for key, _ in bars for n in names if figures[n].get(key)] or [1])
        else:
            top = max([figures[n][key][2] for key, _ in bars for n in names if figures[n].get(key)] or [1])
        script.append("set logscale y\nset yrange [1:%g]" % max(10, top * 1.6) if logarithmic
                      else "unset logscale y\nset yrange [0:%g]" % (top * 1.2 or 1))
        script.append("set xtics (%s)" % ", ".join('"%s" %d' % (label, j) for j, (_, label) in enumerate(bars)))
        script.append("set xrange [-0.6:%g]" % (len(bars) - 0.4))
        first_label = label_id + 1
        for x, text, y in labels:
            label_id += 1
            if text == NOT_MEASURED:
                # Upright, so that the marks of narrow bars side by side stay apart.
                script.append("set label %d '%s' at first %g, graph 0.03 left rotate by 90 font ',8'" % (
                    label_id, text, x))
                continue
            where = "first %g, graph 0.04" % x if y is None else "first %g, first %g" % (x, y + top * 0.04)
            script.append("set label %d '%s' at %s center font ',9'" % (label_id, text, where))
        if has_data:
            script.append("plot " + ", ".join("'%s' using %d:%d:%d title '%s' lc rgb '%s'" % (
                data, 1 + 3 * j, 2 + 3 * j, 3 + 3 * j, n, CHART_COLOURS[j % len(CHART_COLOURS)])
                for j, n in enumerate(names)))
        else:
            # gnuplot refuses a plot without a single valid point, so a panel without figures says so.
            script.append("unset logscale y\nset label 1 'no figures' at graph 0.5,0.5 center\n"
                          "plot [0:1] [0:1] NaN notitle\nunset label 1")
        for k in range(first_label, label_id + 1):
            script.append("unset label %d" % k)
    script.append("unset multiplot")
    with open(os.path.join(out_dir, "chart.gp"), "w") as f:
        f.write("\n".join(script) + "\n")
    done = subprocess.run(["gnuplot", "chart.gp"], cwd=out_dir, capture_output=True, timeout=60)
    path = os.path.join(out_dir, "chart.png")
    if done.returncode != 0 or not os.path.exists(path):
        raise RuntimeError("gnuplot failed: " + done.stderr.decode(errors="replace"))
    return path
