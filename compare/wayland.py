"""The comparison on Wayland: each run of a program gets its own headless sway instead of its own Xvfb, and the
program is a native Wayland client there (no X display is reachable). Everything else, the steps, the
probes and the figures, is drive.py's, so the rows are the same as on X11 and the two tables can be set
side by side. The peer viewers are left out: under Xwayland they would not be measured as Wayland clients.

Pixels are read through wlr-screencopy, which copies at the output's next frame; the output runs at
REFRESH frames a second so that reading a pixel adds little to a latency. The programs present at that rate
too, as they would on a display of that refresh rate.
"""

from vistrel_wayland import WaylandSession, sway_available

REFRESH = 240

NOTE = ("On Wayland: each run on its own headless sway 1.7 (pixman renderer, one %d Hz output, no Xwayland), "
        "the programs as native Wayland clients; the peers are left out." % REFRESH)


def session():
    return WaylandSession(refresh=REFRESH)


def install(drive):
    """Makes drive.py run each viewer on a headless compositor: its sessions and its window lookup."""
    if not sway_available():
        raise RuntimeError("sway, swaymsg and grim are needed for --wayland (scripts/setup-deps installs them)")

    def wait_window(w, proc, viewer):
        def lookup():
            if drive._ended(proc):
                return "ended"
            found = [v for v in w.windows() if v.get("name") == viewer.title and v["rect"]["width"] > 0]
            return found[-1] if found else None

        found = drive.wait_until(lookup, drive.WINDOW_TIMEOUT, 0.01)
        if found is None or found == "ended":
            raise drive.Fault(drive._why(proc, "no window within %g s" % drive.WINDOW_TIMEOUT))
        return found

    drive.XSession = session
    drive._wait_window = wait_window


def describe(settings):
    """The settings line of the report, saying where the figures come from."""
    return settings.replace("software OpenGL under Xvfb", "software rendering on headless sway") + " " + NOTE

