"""A folder whose reads are slow: a FUSE file system (python3-fuse) that shows the files of a backing folder
as they are, and sleeps before the first bytes of every read of a file for as many seconds as a JSON file
of delays gives its name (no entry: no sleep). The delays are read again on every read, so a test changes
them while the folder is mounted. Pages are never cached, so every read of a file reaches it.

    with SlowFolder(backing) as slow:
        slow.set_delays({"b.png": 1.5})
        ... slow.path ...

Run as a script it is the file system itself: python3 slow_folder.py BACKING DELAYS MOUNTPOINT.
"""

import errno
import json
import os
import subprocess
import sys
import tempfile
import time


class SlowFolder:
    def __init__(self, backing):
        self.backing = backing
        self._root = tempfile.mkdtemp(prefix="galvon-slow-")
        self.path = os.path.join(self._root, "mnt")
        os.mkdir(self.path)
        self._delays = os.path.join(self._root, "delays.json")
        self.set_delays({})
        self._proc = None

    def set_delays(self, delays):
        with open(self._delays + ".new", "w") as f:
            json.dump(delays, f)
        os.replace(self._delays + ".new", self._delays)

    def __enter__(self):
        self._proc = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), self.backing, self._delays, self.path],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while not os.path.ismount(self.path):
            if self._proc.poll() is not None or time.monotonic() > deadline:
                error = self._proc.stderr.read().decode() if self._proc.poll() is not None else "timed out"
                self.__exit__()
                raise RuntimeError("the slow folder could not be mounted: " + error)
            time.sleep(0.02)
        return self

    def __exit__(self, *exc):
        if self._proc:
            subprocess.run(["fusermount", "-u", "-z", self.path], capture_output=True)
            try:
                self._proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self._proc.kill()
                self._proc.wait()
            self._proc.stderr.close()
            self._proc = None
        subprocess.run(["rm", "-rf", self._root])


def _serve(backing, delays_file, mountpoint):
    import fuse  # python3-fuse: only the file system's own process needs it
    fuse.fuse_python_api = (0, 2)

    def delay_of(path):
        try:
            with open(delays_file) as f:
                return float(json.load(f).get(os.path.basename(path), 0))
        except (OSError, ValueError):
            return 0.0

    class Folder(fuse.Fuse):
        def getattr(self, path):
            try:
                return os.lstat(backing + path)
            except OSError as e:
                return -e.errno

        def readdir(self, path, offset):
            for name in [".", ".."] + sorted(os.listdir(backing + path)):
                yield fuse.Direntry(name)

        def open(self, path, flags):
            if flags & (os.O_WRONLY | os.O_RDWR):
                return -errno.EROFS
            return 0 if os.path.exists(backing + path) else -errno.ENOENT

        def read(self, path, size, offset):
            if offset == 0:
                time.sleep(delay_of(path))
            try:
                with open(backing + path, "rb") as f:
                    f.seek(offset)
                    return f.read(size)
            except OSError as e:
                return -e.errno

    server = Folder()
    server.multithreaded = True  # a sleeping read holds up no other
    server.parse(["slow_folder", mountpoint, "-f", "-o", "ro,direct_io,attr_timeout=0,entry_timeout=0"])
    server.main()


if __name__ == "__main__":
    _serve(*sys.argv[1:4])
