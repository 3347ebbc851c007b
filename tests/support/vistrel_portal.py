"""A private D-Bus session bus, and the real desktop portal on it, for the folder picker's tests.

    with PrivateBus() as bus:                      # its own dbus-daemon that activates nothing
        env = dict(os.environ, **bus.env())       # DBUS_SESSION_BUS_ADDRESS of that bus
        bus.start(["python3", "peer.py"], env)     # stopped with the bus
        bus.wait_for_name("org.freedesktop.portal.Desktop")

    with XSession() as x, PrivateBus() as bus:
        start_real_portal(bus, x.env)              # xdg-desktop-portal-gtk, then xdg-desktop-portal

The daemon's configuration lists no service folders, so every peer on the bus is one the test started and
stops: the bus, and everything started through it, is stopped when the `with` block ends, whatever
happened inside it. Only the standard library and Debian's dbus-daemon and busctl are used.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time

from vistrel_x import start_reporting

__all__ = ["PrivateBus", "start_real_portal", "REAL_PORTAL", "REAL_PORTAL_GTK", "PORTAL_NAME"]

PORTAL_NAME = "org.freedesktop.portal.Desktop"
PORTAL_GTK_NAME = "org.freedesktop.impl.portal.desktop.gtk"
REAL_PORTAL = "/usr/libexec/xdg-desktop-portal"
REAL_PORTAL_GTK = "/usr/libexec/xdg-desktop-portal-gtk"

_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class PrivateBus:
    def __init__(self):
        self._procs = []
        self._daemon = None
        self.root = tempfile.mkdtemp(prefix="vistrel-bus-")
        self.socket = os.path.join(self.root, "bus")
        self.address = None

    def __enter__(self):
        try:
            self._start_daemon()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _start_daemon(self):
        config = os.path.join(self.root, "bus.conf")
        with open(config, "w") as f:
            f.write(_CONFIG.format(socket=self.socket))
        self._daemon, self.address = start_reporting(
            lambda fd: ["dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                        "--print-address=%d" % fd])

    def env(self):
        """The variables that point a client at this bus."""
        return {"DBUS_SESSION_BUS_ADDRESS": self.address}

    def start(self, argv, env, **popen_args):
        """Starts a peer (in its own process group) that is stopped with the bus."""
        popen_args.setdefault("stdin", subprocess.DEVNULL)
        popen_args.setdefault("stdout", subprocess.DEVNULL)
        popen_args.setdefault("stderr", subprocess.DEVNULL)
        proc = subprocess.Popen(argv, env=env, start_new_session=True, **popen_args)
        self._procs.append(proc)
        return proc

    def has_owner(self, name):
        done = subprocess.run(["busctl", "--address=" + self.address, "status", name],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
        return done.returncode == 0

    def wait_for_name(self, name, timeout=10.0, proc=None):
        """Waits until `name` has an owner on the bus; raises when it has none after `timeout` seconds or
        when `proc`, the peer that should take it, has ended."""
        deadline = time.monotonic() + timeout
        while not self.has_owner(name):
            if proc is not None and proc.poll() is not None:
                raise RuntimeError("the peer for %s ended with status %d" % (name, proc.returncode))
            if time.monotonic() >= deadline:
                raise RuntimeError("nobody took %s on the bus" % name)
            time.sleep(0.02)

    def stop_daemon(self):
        """Stops the daemon alone, as when the session's bus goes away; the peers keep running."""
        if self._daemon and self._daemon.poll() is None:
            os.killpg(self._daemon.pid, signal.SIGKILL)
            self._daemon.wait()

    def close(self):
        """Stops every peer started through the bus, then the daemon, and removes the bus's folder."""
        for proc in self._procs + ([self._daemon] if self._daemon else []):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                proc.wait()
        self._procs = []
        self._daemon = None
        shutil.rmtree(self.root, ignore_errors=True)


def start_real_portal(bus, env):
    """Starts the real xdg-desktop-portal with its GTK back-end on `bus`, in the session environment `env`
    (an X session's, with DISPLAY), and waits until both own their names. Gives the environment that
    clients of this portal should run with."""
    portal_env = dict(env)
    portal_env.update(bus.env())
    portal_env.setdefault("XDG_CURRENT_DESKTOP", "GNOME")
    portal_env.setdefault("GTK_IM_MODULE", "gtk-im-context-simple")
    backend = bus.start([REAL_PORTAL_GTK], portal_env)
    bus.wait_for_name(PORTAL_GTK_NAME, proc=backend)
    portal = bus.start([REAL_PORTAL], portal_env)
    bus.wait_for_name(PORTAL_NAME, proc=portal)
    return portal_env
