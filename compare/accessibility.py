"""What each viewer shows to assistive technology: its accessibility tree as a real AT-SPI client reads it
(atspi_client.py, over libatspi), at start and once a folder is open, and the name changes the client
hears meanwhile.

Each program runs under its own Xvfb with a private session bus (which activates nothing) carrying the
AT-SPI bus launcher, which starts the accessibility bus and its registry as on a desktop. The bus's
accessibility switch is turned on as a screen reader turns it on, through the org.a11y.Status property,
before the program starts, so that a toolkit that offers accessibility hands it out.
"""

import json
import os
import select
import subprocess
import time

import pictures as pics
from vistrel_portal import PrivateBus
from vistrel_x import XSession, wait_until

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
CLIENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_client.py")
PYTHON = "/usr/bin/python3"  # Debian's, with the AT-SPI bindings
SETTLE = 1.0  # how long the tree is given to come up after the window, and after the picture


def available():
    """Why the reading cannot be made here, or None when it can."""
    if not os.access(LAUNCHER, os.X_OK):
        return "no AT-SPI bus launcher (at-spi2-core)"
    done = subprocess.run([PYTHON, "-c", "import gi; gi.require_version('Atspi', '2.0')"],
                          capture_output=True, timeout=30)
    return None if done.returncode == 0 else "no AT-SPI client library (gir1.2-atspi-2.0)"


class _Client:
    def __init__(self, env):
        self.proc = subprocess.Popen([PYTHON, CLIENT], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, start_new_session=True)
        if self._line(10.0) != "ready":
            raise RuntimeError("the AT-SPI client did not start")

    def _line(self, timeout):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        return self.proc.stdout.readline().strip() if ready else None

    def ask(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        line = self._line(30.0)
        if line is None:
            raise RuntimeError("the AT-SPI client gave no answer to " + command)
        return json.loads(line)

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write("quit\n")
                self.proc.stdin.flush()
                self.proc.wait(5)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()


def _application(tree, name):
    """The nodes of the application called `name` in a client tree (its own node first), or []."""
    for i, (depth, role, node_name) in enumerate(tree):
        if depth == 1 and role == "application" and node_name == name:
            out = [tree[i]]
            for node in tree[i + 1:]:
                if node[0] <= 1:
                    break
                out.append(node)
            return out
    return []


def read(viewer, binary, folder, first):
    """The reading for one viewer (a drive.Viewer with an open key) over `folder`, whose first picture
    is `first`: {"start": nodes, "open": nodes, "heard": [[role, name], ...]}, the nodes being
    [depth, role, name] of the program's application (none when it shows nothing), at start and with the
    first picture shown."""
    with XSession() as x, PrivateBus() as bus:
        env = dict(x.env, **bus.env())
        bus.start([LAUNCHER, "--launch-immediately"], env)
        bus.wait_for_name("org.a11y.Bus")
        subprocess.run(["busctl", "--address=" + bus.address, "set-property", "org.a11y.Bus", "/org/a11y/bus",
                        "org.a11y.Status", "IsEnabled", "b", "true"], check=True, capture_output=True, timeout=10)
        client = _Client(env)
        try:
            x.fake_zenity(prints=folder)
            proc = x.start([binary], env=bus.env())
            wid = x.find_window(viewer.title)
            x.focus(wid)
            time.sleep(SETTLE)
            name = os.path.basename(binary)
            start = _application(client.ask("tree"), name)
            x.tap(viewer.open_key)
            probe = viewer.picture_probe
            shown = wait_until(lambda: pics.classify(x.read_pixel(wid, probe[0], probe[1], 2), [first]),
                               timeout=30.0, interval=0.01)
            if not shown:
                raise RuntimeError("%s did not show %s" % (viewer.name, first.name))
            time.sleep(SETTLE)
            opened = _application(client.ask("tree"), name)
            heard = client.ask("events")
            x.finish(proc, 0)
        finally:
            client.close()
    return {"start": start, "open": opened, "heard": heard}
