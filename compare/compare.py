"""Compares galvon and orlisk (and the peer viewers feh, nsxiv and imv where installed) on the same work.

    compare/compare.py [--out DIR] [--runs N] [--steps K] [--megapixels M] [--cpu-seconds S]
                       [--viewers NAME,...] [--wayland]
    compare/compare.py --kinds [--kind-list KIND,...] [--sizes MP,...] [--steps K] [--viewers NAME,...]
    compare/compare.py --merge DIR [DIR ...] --out DIR [--write-docs]

Makes a folder of test pictures once per output folder, drives each viewer through it under its own X
server as a person would, and writes results.md (printed at the end), chart.png and results.json into the
output folder; with --wayland each program runs on its own headless Wayland compositor instead (wayland.py).
With --kinds it measures the next-picture step on every kind of picture at several sizes against the floors
of a step instead, and writes kinds.md and kinds.json (kinds.py). With --merge it measures nothing and
writes everything from run sets made one after the other, taken together (merge.py).
scripts/compare installs and builds what is needed first. The program paths can be given
through GALVON and ORLISK in the environment.
"""

import argparse
import dataclasses
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, HERE)

import accessibility  # noqa: E402
import choices  # noqa: E402
import drive  # noqa: E402
import footprint  # noqa: E402
import hidpi  # noqa: E402
import kinds  # noqa: E402
import merge  # noqa: E402
import pictures as pics  # noqa: E402
import report  # noqa: E402
import verdict  # noqa: E402
from drive import Viewer  # noqa: E402

BUILD = os.path.join(ROOT, "build", "default")
# The chart beside docs/comparison.md.
DOCS_CHART = "comparison-chart.png"

# Everything the harness knows of each viewer. Probes are window coordinates: `picture_probe` lies inside
# every picture of the folder as the viewer fits it into its window at its start size (galvon: 1024 x 768,
# the picture fitted into the area above the status bar inside 8 points of padding, small pictures
# enlarged; orlisk: 1200 x 800, the picture fitted between the 36-point top bar and the 24-point bottom bar,
# never enlarged, so the 320 x 200 picture covers only the middle); `blank` is a point and the colour
# that the empty window shows there once painted. The peers' probe is their window's centre.
VIEWERS = [
    Viewer(name="galvon", binary=os.environ.get("GALVON") or os.path.join(BUILD, "prototypes/galvon/galvon"),
           title="vistrel (Qt spike)", open_key="o", next_key="l", quit_key="q",
           picture_probe=(512, 300), blank=(12, 12, (32, 34, 37)), sources=("prototypes/galvon", "app")),
    Viewer(name="orlisk", binary=os.environ.get("ORLISK") or os.path.join(BUILD, "prototypes/orlisk/orlisk"),
           title="vistrel (Dear ImGui spike)", open_key="o", next_key="l", quit_key="q",
           picture_probe=(600, 406), blank=(12, 400, (14, 14, 16)), sources=("prototypes/orlisk", "app")),
    Viewer(name="feh", binary="feh", window_class="feh", next_key="Right", quit_key="q", peer=True,
           args=("--scale-down", "--geometry", "1024x768", "--sort", "filename", "{folder}")),
    # nsxiv stops at the last picture: its g goes back to the first.
    Viewer(name="nsxiv", binary="nsxiv", window_class="nsxiv", next_key="n", quit_key="q", peer=True,
           args=("-g", "1024x768", "-r", "{folder}"), wraps=False, first_key="g"),
    # imv takes its window size from its configuration only; without binds there, its default ones hold.
    Viewer(name="imv", binary="imv-x11", window_class="imv", next_key="Right", quit_key="q", peer=True,
           args=("-r", "{folder}"), config=("imv/config", "[options]\nwidth = 1024\nheight = 768\n")),
]

# Another build of each program (GALVON_OLD, ORLISK_OLD: its binary), measured beside this one in the same
# run so that a change is judged against what it replaces under the same load; there only when set.
VIEWERS += [Viewer(**{**vars(v), "name": v.name + "-old", "binary": os.environ[env], "sources": None})
            for v, env in ((VIEWERS[0], "GALVON_OLD"), (VIEWERS[1], "ORLISK_OLD")) if os.environ.get(env)]

# The layers whose lines are counted besides each program's application part and toolkit binding:
# (name, folder, subfolders left out, tests folder).
SHARED_LAYERS = [
    ("core", "core", ["tests"], "core/tests"),
    ("imaging", "imaging", ["tests"], "imaging/tests"),
]

# The boxes (x, y, width, height in points of the window) whose sharpness the scale-2 reading takes:
# the status line, and a part of the picture as it is fitted at the start size.
HIDPI_BOXES = {
    "galvon": ((0, 740, 1024, 28), (412, 250, 200, 100)),
    "orlisk": ((170, 0, 1030, 35), (500, 356, 200, 100)),
}
CHOICE_SHARES = os.environ.get("CHOICE_SHARES") or os.path.join(BUILD, "bench/choice_shares")
STEP_FLOORS = os.environ.get("STEP_FLOORS") or os.path.join(BUILD, "bench/step_floors")

# A viewer whose runs fault this often is not started again in this comparison.
MAX_FAULTS = 2


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Compare the vistrel viewers (and installed peers) on the "
                                                 "same folder of pictures.")
    parser.add_argument("--out", default=None,
                        help="output folder (default: build/compare, build/compare-wayland with --wayland); "
                             "its pictures are made once and kept")
    parser.add_argument("--runs", type=int, default=5, help="starts of each viewer (default 5)")
    parser.add_argument("--steps", type=int, default=None,
                        help="next-image key presses per run (default: one round through the folder)")
    parser.add_argument("--megapixels", type=float, default=24.0,
                        help="size of the photos in million pixels (default 24; the 16-bit PNG has a "
                             "quarter of it, the WebP half)")
    parser.add_argument("--cpu-seconds", type=float, default=10.0,
                        help="length of each CPU sample, idle and with the dialog open (default 10)")
    parser.add_argument("--timeout", type=float, default=drive.PICTURE_TIMEOUT,
                        help="seconds to wait for a picture before a viewer counts as hung (default %g)"
                             % drive.PICTURE_TIMEOUT)
    parser.add_argument("--no-busy", action="store_true",
                        help="leave out the busy session (two keys while loading, a held key, a resize) and "
                             "the large folder")
    parser.add_argument("--no-extras", action="store_true",
                        help="leave out what is measured once per comparison: the decode paths' shares "
                             "(bench/choice_shares), the accessibility tree, the scale-2 screenshots, the "
                             "libraries' licences")
    parser.add_argument("--write-docs", action="store_true",
                        help="also write docs/comparison.md and docs/%s from this run" % DOCS_CHART)
    parser.add_argument("--from-results", action="store_true",
                        help="measure nothing: write the table, the chart and the comparison again from the "
                             "results.json in the output folder")
    parser.add_argument("--merge", nargs="+", default=None, metavar="DIR",
                        help="measure nothing: take the run sets in these output folders together (merge.py), "
                             "write results.json into --out and everything else from it")
    parser.add_argument("--viewers", default=None,
                        help="comma-separated names to run (default: galvon, orlisk and every installed peer)")
    parser.add_argument("--wayland", action="store_true",
                        help="run galvon and orlisk on a headless Wayland compositor, without the peers")
    parser.add_argument("--kinds", action="store_true",
                        help="measure the next-picture step on every kind of picture and size against the "
                             "floors of a step (kinds.md in the output folder, default build/compare-kinds)")
    parser.add_argument("--kind-list", default=",".join(kinds.KIND_NAMES),
                        help="with --kinds: the kinds, comma-separated (default all: %s)" %
                             ",".join(kinds.KIND_NAMES))
    parser.add_argument("--sizes", default=",".join("%g" % s for s in kinds.SIZES),
                        help="with --kinds: the sizes in million pixels, comma-separated (default %s)" %
                             ",".join("%g" % s for s in kinds.SIZES))
    args = parser.parse_args(argv)
    if args.kinds:
        unknown = set(args.kind_list.split(",")) - set(kinds.KIND_NAMES)
        try:
            args.size_list = [float(s) for s in args.sizes.split(",")]
        except ValueError:
            args.size_list = []
        if unknown or not args.size_list or min(args.size_list) <= 0 or args.wayland:
            parser.error("--kinds takes known kinds (%s), sizes above 0, and no --wayland" %
                         ",".join(kinds.KIND_NAMES))
    if args.out is None:
        args.out = os.path.join(ROOT, "build", "compare-kinds" if args.kinds else
                                "compare-wayland" if args.wayland else "compare")
    if args.runs < 1 or (args.steps is not None and args.steps < 0) or args.megapixels <= 0 \
            or args.cpu_seconds < 0 or args.timeout <= 0:
        parser.error("--runs must be at least 1, --megapixels and --timeout above 0, --steps and "
                     "--cpu-seconds not negative")
    return args


def resolve(viewer):
    """The binary to start, or None (and the reason) when there is none."""
    if viewer.peer:
        found = shutil.which(viewer.binary) or (shutil.which("imv") if viewer.name == "imv" else None)
        return (found, None) if found else (None, "not installed")
    if os.path.isfile(viewer.binary) and os.access(viewer.binary, os.X_OK):
        return viewer.binary, None
    return None, "not built: no program at " + viewer.binary


def layers(selected):
    out = list(SHARED_LAYERS)
    for v in selected:
        if v.sources:
            folder, app = v.sources
            out.append(("%s application part" % v.name, folder + "/" + app, ["tests"], None))
            out.append(("%s toolkit binding" % v.name, folder, ["tests", app], None))
            out.append(("%s tests (both parts)" % v.name, None, [], folder + "/tests"))
    return out


def _end_on_signal(signum, _frame):
    # Turns a polite stop into an exception, so that every X session on the way out stops what it started.
    raise SystemExit(128 + signum)


def main(argv):
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, _end_on_signal)
    args = parse_args(argv)
    if args.merge:
        try:
            datas = []
            for folder in args.merge:
                with open(os.path.join(folder, "results.json")) as f:
                    datas.append(json.load(f))
            data = merge.merge(datas, {v.name: v for v in VIEWERS})
        except (OSError, ValueError) as e:
            print("cannot take the run sets together: %s" % e, file=sys.stderr)
            return 2
        os.makedirs(args.out, exist_ok=True)
        with open(os.path.join(args.out, "results.json"), "w") as f:
            json.dump(data, f, indent=1)
        return write_outputs(args.out, data, args.write_docs)
    if args.from_results:
        try:
            with open(os.path.join(args.out, "results.json")) as f:
                data = json.load(f)
        except (OSError, ValueError) as e:
            print("no results to write from: %s" % e, file=sys.stderr)
            return 2
        return write_outputs(args.out, data, args.write_docs)
    drive.PICTURE_TIMEOUT = args.timeout
    wanted = args.viewers.split(",") if args.viewers else None
    if args.wayland:
        import wayland  # noqa: E402
        wayland.install(drive)
    unknown = set(wanted or []) - {v.name for v in VIEWERS}
    if unknown:
        print("unknown viewer: " + ", ".join(sorted(unknown)), file=sys.stderr)
        return 2
    os.makedirs(args.out, exist_ok=True)
    if args.kinds:
        return measure_kinds(args, wanted)
    folder = os.path.join(os.path.abspath(args.out), "pictures")
    print("pictures: making or checking %s" % folder, file=sys.stderr, flush=True)
    pictures = pics.ensure_folder(folder, args.megapixels)
    steps = len(pictures) if args.steps is None else args.steps
    busy = None
    if not args.no_busy:
        out_dir = os.path.abspath(args.out)
        hold_folder, large_folder = os.path.join(out_dir, "hold"), os.path.join(out_dir, "large")
        print("pictures: making or checking %s and %s" % (hold_folder, large_folder), file=sys.stderr, flush=True)
        busy = drive.BusyWork(hold_folder, pics.ensure_hold_folder(hold_folder, folder, pictures),
                              large_folder, pics.ensure_large_folder(large_folder))

    selected, binaries, faults, missing_peers = [], {}, {}, []
    for v in VIEWERS:
        if (wanted is not None and v.name not in wanted) or (args.wayland and v.peer):
            continue
        binary, reason = resolve(v)
        if binary is None and v.peer:
            missing_peers.append(v.name)
            continue
        selected.append(v)
        binaries[v.name] = binary
        faults[v.name] = [reason] if reason else []

    runs = {v.name: [] for v in selected}
    load_before = os.getloadavg()[0]
    started = time.monotonic()
    # Runs alternate between the viewers so that a change in the machine's load falls on all of them.
    for r in range(args.runs):
        for v in selected:
            if binaries[v.name] is None:
                continue
            if len(faults[v.name]) >= MAX_FAULTS:
                if r + 1 == args.runs:
                    faults[v.name].append("runs %d to %d not started after %d faults" % (
                        len(runs[v.name]) + 1, args.runs, MAX_FAULTS))
                continue
            needs_cpu = args.cpu_seconds > 0 and not any(run.cpu_idle for run in runs[v.name])
            result = drive.run_once(v, binaries[v.name], folder, pictures, steps,
                                    args.cpu_seconds if needs_cpu else 0, busy)
            runs[v.name].append(result)
            if result.fault:
                faults[v.name].append("run %d: %s" % (r + 1, result.fault))
            print("%s run %d/%d: %s" % (v.name, r + 1, args.runs, _progress(result)), file=sys.stderr,
                  flush=True)

    names = [v.name for v in selected]
    figures, counts = {}, {}
    with tempfile.TemporaryDirectory() as scratch:
        for v in selected:
            size = report.stripped_size(binaries[v.name], scratch) if binaries[v.name] else None
            figures[v.name] = report.aggregate(v, runs[v.name], size)
            counts[v.name] = (sum(1 for run in runs[v.name] if not run.fault), args.runs)
    lines = report.count_lines(ROOT, layers(selected)) if shutil.which("cloc") else []
    extras = {} if args.no_extras else measure_extras(os.path.abspath(args.out), selected, binaries, runs, folder,
                                                      pictures)
    took = time.monotonic() - started
    settings = "%d runs per viewer, %d key steps per run, photos of %s, CPU sampled over %g s; took %.0f s. %s" % (
        args.runs, steps, report.megapixel_text(pictures[0]), args.cpu_seconds, took, _machine(load_before))
    if args.wayland:
        settings = wayland.describe(settings)
    data = {"settings": vars(args), "pictures": [p.as_dict() for p in pictures],
            "runs": {n: [dataclasses.asdict(r) for r in rs] for n, rs in runs.items()},
            "names": names, "figures": figures, "counts": counts, "faults": faults,
            "missing_peers": missing_peers, "lines": lines, "settings_text": settings,
            "date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), "seconds": took,
            "machine": _machine_record(load_before)}
    data.update(extras)
    with open(os.path.join(args.out, "results.json"), "w") as f:
        json.dump(data, f, indent=1)
    return write_outputs(args.out, data, args.write_docs)


def measure_kinds(args, wanted):
    """The kinds comparison (kinds.py) of every selected viewer that can be started."""
    selected, binaries = [], {}
    for v in VIEWERS:
        if wanted is not None and v.name not in wanted:
            continue
        binary, reason = resolve(v)
        if binary is None:
            print("%s left out: %s" % (v.name, reason), file=sys.stderr, flush=True)
            continue
        selected.append(v)
        binaries[v.name] = binary
    text = kinds.run(os.path.abspath(args.out), selected, binaries, args.kind_list.split(","), args.size_list,
                     kinds.STEPS if args.steps is None else args.steps, STEP_FLOORS)
    print(text)
    return 0


def _build_target(binary):
    """(build folder, the binary's path in it) for a binary of a CMake build made with Ninja, or None."""
    folder = os.path.dirname(os.path.abspath(binary))
    while folder != os.path.dirname(folder):
        if os.path.exists(os.path.join(folder, "build.ninja")):
            return folder, os.path.relpath(os.path.abspath(binary), folder)
        folder = os.path.dirname(folder)
    return None


def _attempt(what, work):
    """work(), or {"error": why} when it fails: a reading that cannot be made here is noted, not fatal."""
    print("measuring: %s" % what, file=sys.stderr, flush=True)
    try:
        return work()
    except (RuntimeError, OSError, ValueError, subprocess.SubprocessError) as e:
        print("  %s: %s" % (what, e), file=sys.stderr, flush=True)
        return {"error": str(e).strip().splitlines()[-1] if str(e).strip() else type(e).__name__}


def measure_extras(out_dir, selected, binaries, runs, folder, pictures):
    """What is measured once per comparison rather than per run: the libraries each viewer mapped (with
    their packages and licences), the shares of the decode paths' choices, what assistive technology
    sees of each program and how sharp each is at scale 2."""
    out = {"footprint": {}, "accessibility": {}, "hidpi": {}}
    for v in selected:
        mapped = next((r.mapped_libraries for r in runs[v.name] if r.mapped_libraries), None)
        if binaries[v.name] and mapped:
            out["footprint"][v.name] = _attempt("libraries and licences of " + v.name, lambda v=v, m=mapped: (
                footprint.describe(binaries[v.name], _build_target(binaries[v.name]) if v.sources else None, m)))
    # Read of the two programs of this tree; another build beside them (galvon-old) is measured per run only.
    programs = [v for v in selected if v.name in HIDPI_BOXES and binaries[v.name]]
    by_kind = {}
    for p in pictures:
        by_kind.setdefault(p.kind, p)
    if len(programs) == 2 and os.access(CHOICE_SHARES, os.X_OK):
        out["choices"] = _attempt("the decode paths' shares", lambda: choices.run(
            CHOICE_SHARES, [os.path.join(folder, p.name) for p in by_kind.values()]))
    else:
        out["choices"] = {"error": "needs both programs and %s" % CHOICE_SHARES}
    why = accessibility.available()
    for v in programs:
        out["accessibility"][v.name] = {"error": why} if why else _attempt(
            "what assistive technology sees of " + v.name,
            lambda v=v: accessibility.read(v, binaries[v.name], folder, pictures[0]))
    why = hidpi.available()
    grid = os.path.join(out_dir, "grid")
    for v in programs:
        text_box, picture_box = HIDPI_BOXES[v.name]
        out["hidpi"][v.name] = {"error": why} if why else _attempt(
            "%s at scale %d" % (v.name, hidpi.SCALE), lambda v=v, t=text_box, b=picture_box: (
                hidpi.ensure_grid(grid), hidpi.measure(v, binaries[v.name], grid, t, b, out_dir))[1])
    return out


def write_outputs(out, data, write_docs=False):
    """Writes results.md, chart.png and comparison.md of one run (its results.json read back as `data`)
    into `out`, prints the table, and with `write_docs` also writes docs/comparison.md and its chart."""
    names, pictures = data["names"], [pics.Picture(**p) for p in data["pictures"]]
    for p in pictures:
        p.colour = tuple(p.colour)
    figures = {n: {k: (tuple(v) if isinstance(v, list) else v) for k, v in f.items()}
               for n, f in data["figures"].items()}
    counts = {n: tuple(c) for n, c in data["counts"].items()}
    text = report.markdown(names, figures, data["faults"], counts, pictures, data["lines"],
                           data["missing_peers"], data["settings_text"], data["settings"].get("wayland", False))
    with open(os.path.join(out, "results.md"), "w") as f:
        f.write(text + "\n")
    chart_note, chart_path = "", None
    if names:
        try:
            chart_path = report.chart(out, names, figures, pictures, data.get("runs"))
            chart_note = "chart: " + chart_path
        except (RuntimeError, OSError) as e:
            chart_note = "no chart: %s" % e
    written = verdict.write(out, "chart.png", dict(data, figures=figures, counts=counts), text, ROOT)
    print(text)
    print(chart_note)
    print("comparison: " + written)
    if write_docs:
        docs = os.path.join(ROOT, "docs")
        os.makedirs(docs, exist_ok=True)
        if chart_path:
            shutil.copyfile(chart_path, os.path.join(docs, DOCS_CHART))
        print("docs: " + verdict.write(docs, DOCS_CHART, dict(data, figures=figures, counts=counts), text, ROOT,
                                       name="comparison.md"))
    return 0


def _machine_record(load_before):
    """The machine of the run, for the written comparison."""
    model = "unknown processor"
    try:
        with open("/proc/cpuinfo") as f:
            model = next((line.split(":", 1)[1].strip() for line in f if line.startswith("model name")), model)
    except OSError:
        pass
    done = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], capture_output=True, text=True)
    return {"processor": model, "cores": os.cpu_count() or 0, "load_before": load_before,
            "load_after": os.getloadavg()[0], "commit": done.stdout.strip() if done.returncode == 0 else "unknown"}


def _machine(load_before):
    """Where the figures come from: the tree's commit, the processor, and how busy the machine was."""
    m = _machine_record(load_before)
    return "Tree %s; %s, %d cores; load average %.1f before the runs, %.1f after; software OpenGL under Xvfb." % (
        m["commit"], m["processor"], m["cores"], m["load_before"], m["load_after"])


def _progress(result):
    parts = []
    if result.window_ms is not None:
        parts.append("window %.0f ms" % result.window_ms)
    if result.first_ms is not None:
        parts.append("first picture %.0f ms" % result.first_ms)
    if result.steps:
        parts.append("%d steps, median %.0f ms" % (len(result.steps), report.summary([ms for _, ms in
                                                                                     result.steps])[0]))
    if result.busy_second_ms is not None:
        parts.append("two keys %.0f ms (%s first)/%.0f ms" % (result.busy_first_ms, result.busy_first_change,
                                                             result.busy_second_ms))
    if result.hold_shown is not None:
        parts.append("held key: %d pictures for %d presses, %s" % (
            result.hold_shown, result.hold_presses, "right" if result.hold_final_right else "wrong picture"))
    if result.resize_ms is not None:
        parts.append("resize %.0f ms" % result.resize_ms)
    if result.large_ms is not None:
        parts.append("large folder %.0f ms" % result.large_ms)
    if result.fault:
        parts.append("FAULT: " + result.fault)
    return ", ".join(parts) or "nothing measured"


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
