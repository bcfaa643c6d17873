#!/usr/bin/env python3
"""Holds the daemon's folders to their map: a file of daemon/<folder>/ may
include a header of another daemon folder only where the table below lets
that folder include that one. base/ is the ground floor (the log gates, the
settings, the safe files, the engine state and the queues) and includes no
other daemon folder: what the store does when the engine goes idle is a hook
the store installs there; include/ holds the records the data-access library shares and
includes none either. Above them the five module folders include each other:
the engine starts the jobs and the receiver (link) does too, and the jobs
answer through the engine's and the link's own calls. Every other arrow fails the check, and so does a row of
the table that no include uses any more, a daemon folder the table does not
know, a daemon header found twice, and a module (a .cpp other than the
program's main) without a header of its own name beside it. The same table is in daemon/README.md
and docs/architecture.md.

Usage: daemon_layers.py SOURCE_DIR
"""
import os
import re
import sys

# folder -> the daemon folders its files may include (besides its own).
# The receiver (link) starts jobs and writes what the scaler reports into the
# store; the engine calls into the jobs and the store; the jobs (calibration,
# devices) send through the link and answer through the engine.
MAP = {
    "include": set(),
    "base": {"include"},
    "store": {"base", "include", "devices", "calibration"},
    "link": {"base", "include", "engine", "store", "calibration", "devices"},
    "engine": {"base", "include", "link", "store", "calibration", "devices"},
    "calibration": {"base", "include", "engine", "link", "store"},
    "devices": {"base", "include", "engine", "link", "store", "calibration"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main():
    source = sys.argv[1]
    daemon = os.path.join(source, "daemon")
    failures = []
    folders = sorted(d for d in os.listdir(daemon) if os.path.isdir(os.path.join(daemon, d)))
    for folder in folders:
        if folder not in MAP:
            failures.append("daemon/%s/: a folder the map does not know" % folder)
    home = {}  # header name -> folder
    files = []
    for folder in folders:
        for name in sorted(os.listdir(os.path.join(daemon, folder))):
            if name.endswith(".h"):
                if name in home:
                    failures.append("%s: in daemon/%s/ and daemon/%s/" % (name, home[name], folder))
                home[name] = folder
            if name.endswith((".h", ".cpp")):
                files.append((folder, name))
            if name.endswith(".cpp") and name != "main.cpp" and \
                    not os.path.isfile(os.path.join(daemon, folder, name[:-4] + ".h")):
                failures.append("daemon/%s/%s: no header %s.h beside it" % (folder, name, name[:-4]))
    used = set()
    for folder, name in files:
        path = "daemon/%s/%s" % (folder, name)
        text = open(os.path.join(source, path)).read()
        for header in INCLUDE.findall(text):
            if header.startswith("daemon/"):
                parts = header.split("/")
                target = parts[1] if len(parts) == 3 else None
                if target is None or not os.path.isfile(os.path.join(source, header)):
                    failures.append("%s: includes %s, no daemon header" % (path, header))
                    continue
            elif header in home:
                target = home[header]
            else:
                continue  # a header of another area (common, platform, ...)
            if target == folder:
                continue
            if target not in MAP.get(folder, set()):
                failures.append("%s: includes %s of daemon/%s/, which daemon/%s/ may not include"
                                % (path, header, target, folder))
            used.add((folder, target))
    for folder, targets in sorted(MAP.items()):
        for target in sorted(targets):
            if (folder, target) not in used and folder in folders:
                failures.append("map: daemon/%s/ -> daemon/%s/ is used by no include any more" % (folder, target))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
