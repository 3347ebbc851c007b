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


def measures(pictures):
    """The rows of the table: (key, title, unit, is a latency)."""
    by_kind = {}
    for p in pictures:
        by_kind.setdefault(p.kind, p)
    rows = [
        ("window_ms", "start -> window shown", "ms", True),
        ("first_ms", "O -> first picture (%s JPEG)" % megapixel_text(pictures[0]), "ms", True),
        ("peer_first_ms", "start -> first picture (folder on the command line)", "ms", True),
    ]
    for kind in pics.KINDS:
        if kind in by_kind:
            rows.append(("step_" + kind, KIND_TITLES[kind] % megapixel_text(by_kind[kind]), "ms", True))
    rows += [
        ("cpu_idle", "CPU, idle", "% of a core", False),
        ("cpu_dialog", "CPU, folder dialog open", "% of a core", False),
        ("peak_rss", "peak resident memory", "MiB", False),
        ("binary", "binary size, stripped", "KiB", False),
    ]
    return rows


def aggregate(viewer, runs, binary_bytes):
    """The summaries of one viewer's runs, keyed as in measures(); a key is missing where the measure does
    not apply to the viewer (a peer has no open key and no dialog)."""
    out = {}
    if viewer.peer:
        out["peer_first_ms"] = summary([r.first_ms for r in runs])
    else:
        out["first_ms"] = summary([r.first_ms for r in runs])
        out["cpu_dialog"] = summary([v for r in runs for v in r.cpu_dialog])
    out["window_ms"] = summary([r.window_ms for r in runs])
    for kind in pics.KINDS:
        out["step_" + kind] = summary([ms for r in runs for k, ms in r.steps if k == kind])
    out["cpu_idle"] = summary([v for r in runs for v in r.cpu_idle])
    out["peak_rss"] = summary([r.peak_rss_kib / 1024 for r in runs if r.peak_rss_kib is not None])
    out["binary"] = None if binary_bytes is None else (binary_bytes / 1024,) * 3
    return out


def _number(value, unit):
    if unit in ("ms", "KiB"):
        return "%.0f" % value if value >= 10 else "%.1f" % value
    if unit.startswith("%"):
        # An idle program uses hundredths of a core; one decimal would show them all as nothing.
        return "%.2f" % value if value < 10 else "%.1f" % value
    return "%.1f" % value


def _cell(stats, unit, fastest):
    median, q1, q3 = stats
    text = _number(median, unit)
    if (q1, q3) != (median, median) or unit == "ms":
        text += " (%s–%s)" % (_number(q1, unit), _number(q3, unit))
    if fastest:
        text += " ×%.2f" % (median / fastest)
    return text


def markdown(names, figures, faults, run_counts, pictures, lines, missing_peers, settings):
    """The report as Markdown: the comparison table (a column per viewer), the faults, the lines of code
    per layer, and a note of the peers that are not installed."""
    # A row that no viewer has a figure for (a picture kind that the steps never reached) is left out.
    rows = [m for m in measures(pictures) if any(figures[n].get(m[0]) for n in names)]
    out = ["| measure | " + " | ".join(names) + " |", "|---" * (len(names) + 1) + "|"]
    ok = ["%d/%d" % (run_counts[n][0], run_counts[n][1]) for n in names]
    out.append("| runs without a fault | " + " | ".join(ok) + " |")
    for key, title, unit, latency in rows:
        medians = [figures[n][key][0] for n in names if figures[n].get(key)]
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


def chart(out_dir, names, figures, pictures):
    """Writes chart.png (and the gnuplot script and data beside it): latencies, CPU and memory, each bar a
    median with its quartiles. Gives the path, or raises RuntimeError when gnuplot fails."""
    latency_rows = [m for m in measures(pictures) if m[3] and any(figures[n].get(m[0]) for n in names)]

    def triple(stats):
        return "? ? ?" if not stats else "%g %g %g" % stats

    def label(text):
        return '"%s"' % text.replace('"', "'").replace(" -> ", " to ").replace("next picture: ", "next: ")

    with open(os.path.join(out_dir, "latency.dat"), "w") as f:
        for key, title, _, _ in latency_rows:
            f.write(label(title) + " " + " ".join(triple(figures[n].get(key)) for n in names) + "\n")
    with open(os.path.join(out_dir, "resources.dat"), "w") as f:
        for n in names:
            f.write('"%s" %s %s %s\n' % (n, triple(figures[n].get("cpu_idle")),
                                         triple(figures[n].get("cpu_dialog")), triple(figures[n].get("peak_rss"))))
    colours = ["#3b6fb6", "#d9822b", "#4a9a4a", "#a04a9a", "#888888"]
    has_latency = any(figures[n].get(key) for key, _, _, _ in latency_rows for n in names)
    has_cpu = any(figures[n].get(k) for n in names for k in ("cpu_idle", "cpu_dialog"))
    has_memory = any(figures[n].get("peak_rss") for n in names)

    def panel(title, has_data, plot):
        # gnuplot refuses a plot without a single valid point, so a panel without figures says so instead.
        if has_data:
            return "set title '%s'\n%s\n" % (title, plot)
        return ("set title '%s'\nset label 1 'no figures' at graph 0.5,0.5 center\nunset xtics\n"
                "plot [0:1] [0:1] NaN notitle\nunset label 1\nset xtics\n" % title)

    lat_plot = "plot " + ", ".join("'latency.dat' using %d:%d:%d%s title '%s' lc rgb '%s'" % (
        2 + 3 * i, 3 + 3 * i, 4 + 3 * i, ":xtic(1)" if i == 0 else "", n, colours[i % len(colours)])
        for i, n in enumerate(names))
    # Latencies across the top; CPU and memory below, side by side, a bar group per viewer.
    script = """set terminal png size 1400,900 font ',10'
set output 'chart.png'
set datafile missing '?'
set style data histograms
set style histogram errorbars gap 1 lw 1
set style fill solid 0.85 border -1
set key top left
set grid ytics
set multiplot title 'vistrel viewers side by side: medians, whiskers from the first to the third quartile'
set size 1,0.55
set origin 0,0.42
set logscale y
set yrange [1:*]
"""
    script += panel("Latency (ms, logarithmic, lower is better)", has_latency, lat_plot)
    script += "unset logscale y\nset yrange [0:*]\nset size 0.5,0.42\nset origin 0,0\n"
    script += panel("CPU (% of one core)", has_cpu,
                    "plot 'resources.dat' using 2:3:4:xtic(1) title 'idle' lc rgb '#3b6fb6', "
                    "'' using 5:6:7 title 'folder dialog open' lc rgb '#d9822b'")
    script += "set origin 0.5,0\n"
    script += panel("Peak resident memory (MiB)", has_memory,
                    "plot 'resources.dat' using 8:9:10:xtic(1) notitle lc rgb '#4a9a4a'")
    script += "unset multiplot\n"
    with open(os.path.join(out_dir, "chart.gp"), "w") as f:
        f.write(script)
    done = subprocess.run(["gnuplot", "chart.gp"], cwd=out_dir, capture_output=True, timeout=60)
    path = os.path.join(out_dir, "chart.png")
    if done.returncode != 0 or not os.path.exists(path):
        raise RuntimeError("gnuplot failed: " + done.stderr.decode(errors="replace"))
    return path
