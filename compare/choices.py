"""The shares of choices in the figures: bench/choice_shares decodes the run's own pictures the way each
program does and the way it would with the other's choice (see its header), and this turns what it
prints into the medians and ranges that the written comparison quotes next to the rows they drive."""

import json
import os
import statistics
import subprocess

# The areas each program fits a picture into at its start size, in pixels at scale 1: galvon's main area
# (1024 x 768 less 8 points of padding on each side and the 28.9-point status bar, as its layout rounds
# it), orlisk's central area (1200 x 800 less the 36-point and 24-point bars).
GALVON_FIT = (1008, 723)
ORLISK_FIT = (1200, 740)
# The largest texture side of Mesa's software driver, which orlisk shrinks a larger picture to.
MAX_SIDE = 16384


def run(binary, files, rounds=5, timeout=600):
    """What choice_shares prints for `files`, parsed; raises RuntimeError when it fails."""
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    env.setdefault("XDG_RUNTIME_DIR", "/tmp")
    done = subprocess.run([binary, "--rounds", str(rounds), "--galvon-fit", "%dx%d" % GALVON_FIT,
                           "--orlisk-fit", "%dx%d" % ORLISK_FIT, "--max-side", str(MAX_SIDE)] + list(files),
                          capture_output=True, env=env, timeout=timeout)
    if done.returncode != 0:
        raise RuntimeError("choice_shares failed: " + done.stderr.decode(errors="replace")[-2000:])
    return json.loads(done.stdout)


def timing(shares, group, path, less=None):
    """(median, lowest, highest) ms of one path (of a file, or of "alpha_picture"), less the median of
    the path `less` of the same group when given; None when it was not measured."""
    where = shares.get("alpha_picture", {}) if group == "alpha_picture" else shares.get("files", {}).get(group, {})
    if path not in where:
        return None
    base = statistics.median(where[less]["ms"]) if less and less in where else 0.0
    values = [v - base for v in where[path]["ms"]]
    return statistics.median(values), min(values), max(values)


def size(shares, group, path):
    """Bytes of the picture (and, for galvon, of its scaled copy) that one path ends with, or None."""
    where = shares.get("files", {}).get(group, {})
    return where[path]["bytes"] if path in where else None
