"""What a viewer brings onto a machine besides its own binary: the shared libraries it maps while it runs
(from /proc/PID/maps), those its binary links (ldd) and those linked into it statically (the build's link
line), and the licence of each, from the copyright file of the Debian package that installed it.

Only Debian's own tools and files are read: ldd, dpkg-query, /usr/share/doc/PACKAGE/copyright.
"""

import os
import re
import shlex
import subprocess


def _is_library(path):
    return ".so" in os.path.basename(path)


def mapped_files(pid):
    """{path: size in bytes} of every regular file that the process maps now, or None when it is gone."""
    out = {}
    try:
        with open("/proc/%d/maps" % pid) as f:
            lines = f.readlines()
    except (FileNotFoundError, ProcessLookupError):
        return None
    for line in lines:
        parts = line.split(None, 5)
        if len(parts) < 6 or not parts[5].startswith("/"):
            continue
        path = parts[5].strip()
        if path.endswith(" (deleted)") or path.startswith(("/dev/", "/memfd:")):
            continue
        try:
            if os.path.isfile(path):
                out[path] = os.path.getsize(path)
        except OSError:
            pass
    return out


def mapped_libraries(files, binary):
    """The shared libraries among `files` (mapped_files), the program's own binary left out: a sorted list
    of [path, bytes]."""
    own = os.path.realpath(binary)
    return sorted([p, n] for p, n in files.items() if _is_library(p) and os.path.realpath(p) != own)


def linked_libraries(binary):
    """The real paths of the shared libraries that the binary links, its whole closure as ldd resolves it."""
    done = subprocess.run(["ldd", binary], capture_output=True, text=True, timeout=30)
    found = set()
    for line in done.stdout.splitlines():
        match = re.search(r"=>\s*(/\S+)", line) or re.match(r"\s*(/\S+)", line)
        if match:
            found.add(os.path.realpath(match.group(1)))
    return found


def static_libraries(build_dir, target):
    """The system's static libraries on the link line of `target` (its path in the build folder, such as
    prototypes/orlisk/orlisk) as the build's Ninja file gives it: archives outside the build tree."""
    try:
        with open(os.path.join(build_dir, "build.ninja")) as f:
            text = f.read()
    except OSError:
        return []
    block = re.search(r"^build %s:.*?(?=^build |\Z)" % re.escape(target), text, re.M | re.S)
    line = re.search(r"^\s*LINK_LIBRARIES = (.*)$", block.group(0), re.M) if block else None
    if not line:
        return []
    return sorted({w for w in shlex.split(line.group(1)) if w.endswith(".a") and w.startswith("/usr/")})


def package_of(path):
    """The Debian package that installed `path` (its real path or the path as given), or None."""
    for candidate in dict.fromkeys([path, os.path.realpath(path)]):
        done = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True, timeout=30)
        if done.returncode == 0 and done.stdout:
            return done.stdout.split(":", 1)[0].split(",")[0].strip()
        # dpkg knows the path as installed: /lib and /usr/lib are one folder on a merged-/usr system.
        alt = candidate.replace("/usr/lib/", "/lib/", 1) if candidate.startswith("/usr/lib/") else \
            candidate.replace("/lib/", "/usr/lib/", 1) if candidate.startswith("/lib/") else None
        if alt:
            done = subprocess.run(["dpkg-query", "-S", alt], capture_output=True, text=True, timeout=30)
            if done.returncode == 0 and done.stdout:
                return done.stdout.split(":", 1)[0].split(",")[0].strip()
    return None


# Licences that a copyright file that is not machine-readable names, by the words it uses.
_PROSE = [("GNU Lesser General Public License", "LGPL"), ("GNU Library General Public License", "LGPL"),
          ("GNU General Public License", "GPL"), ("Mozilla Public License", "MPL"),
          ("Apache License", "Apache"), ("Permission is hereby granted, free of charge", "MIT/X11-style"),
          ("Permission to use, copy, modify", "MIT/X11-style"),
          ("Redistribution and use in source and binary forms", "BSD-style"),
          ("This software is provided 'as-is'", "zlib-style"), ("public domain", "public domain")]


def licence_of(package):
    """The licence of the package's own files as its copyright file states it: the License of the
    "Files: *" paragraph of a machine-readable file (those of every other paragraph but debian/* when it
    has none), or the licences that a prose file names, marked "(prose)". "unknown" when there is no file."""
    base = package.split(":", 1)[0]
    path = os.path.join("/usr/share/doc", base, "copyright")
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return "unknown"
    if text.startswith("Format:") or "\nFiles:" in text:
        paragraphs = [p for p in re.split(r"\n\s*\n", text) if re.search(r"^Files:", p, re.M)]
        def licences(paras):
            out = []
            for p in paras:
                m = re.search(r"^License:\s*(.+)$", p, re.M)
                if m and m.group(1).strip() not in out:
                    out.append(m.group(1).strip())
            return out
        main = [p for p in paragraphs if re.search(r"^Files:\s*\*\s*$", p, re.M)]
        found = licences(main) or licences([p for p in paragraphs
                                            if not re.search(r"^Files:\s*debian/", p, re.M)])
        if found:
            return " / ".join(found)
    if "runtime library exception" in " ".join(text.split()).lower():
        return "GPL-3 with the GCC Runtime Library Exception (prose)"
    # A prose file names its licences by the copies Debian keeps, or in words (across line breaks).
    named = re.findall(r"/usr/share/common-licenses/([A-Za-z][\w.+-]*[\w+])", text)
    flat = " ".join(text.split()).lower()
    named += [name for words, name in _PROSE if words.lower() in flat]
    # "LGPL" in words adds nothing beside "LGPL-2.1" from a file name.
    named = [n for n in named if not any(m != n and m.startswith(n + "-") for m in named)]
    return ", ".join(dict.fromkeys(named)) + " (prose)" if named else "see its copyright file"


def describe(binary, build_target, mapped):
    """What one program brings: its mapped libraries (`mapped`, a list of [path, bytes] from a run), split
    into those its binary links and those loaded while it runs (plugins, drivers and what they pull), its
    static system libraries (`build_target`: the build folder and the target's path in it, or None), and
    every package with its licence. A dict for results.json."""
    linked = linked_libraries(binary)
    libraries = []
    for path, size in mapped:
        libraries.append({"path": path, "bytes": size,
                          "how": "linked" if os.path.realpath(path) in linked else "loaded at run time"})
    for path in static_libraries(*build_target) if build_target else []:
        libraries.append({"path": path, "bytes": os.path.getsize(path) if os.path.exists(path) else 0,
                          "how": "linked statically"})
    packages = {}
    for lib in libraries:
        package = package_of(lib["path"]) or "not from a package"
        lib["package"] = package
        if package not in packages:
            packages[package] = "unknown" if package == "not from a package" else licence_of(package)
    return {"binary_bytes": os.path.getsize(binary), "libraries": libraries, "licences": packages}


def sums(described):
    """(linked MB, loaded-at-run-time MB) of a describe() result's mapped libraries; 1 MB = 10^6 bytes."""
    linked = sum(lib["bytes"] for lib in described["libraries"] if lib["how"] == "linked")
    loaded = sum(lib["bytes"] for lib in described["libraries"] if lib["how"] == "loaded at run time")
    return linked / 1e6, loaded / 1e6
