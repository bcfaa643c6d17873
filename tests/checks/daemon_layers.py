#!/usr/bin/env python3
"""Holds the daemon's folders to their layers. From the bottom up:

  include/      the records the daemon shares with the data-access library
  base/         the ground floor: the log gates, the installation settings, the
                files at the trust boundary, the work folders, the USB state and
                the stick's remount, the port's MAC address, the engine state and
                its claims, the queues, and the records every module speaks
  store/        the register mirror, the settings and web databases, the presets,
                the flash records
  link/         the scaler's messages and the one reply wait, gProbe, the bus,
                the receiver
  calibration/  the calibration and LUT jobs, the instruments, colour maths
  devices/      USB detection and jobs, firmware, certificates, LUT archives, the
                USB device link, eth0
  engine/       the start-up, the inbox loop and its roads, the clock, the
                firmware finish

A file of a folder may include its own folder's headers and those of the
folders its row of MAP names, all of them below it. The map itself must stay a
layering: a row naming a folder above its own fails the check, however the
table is edited. The one written-down upward arrow is the receiver's dispatch
(UPWARD): link/TesmarRxHandler.cpp starts the jobs the scaler asks for. A call
that has to reach up otherwise is a hook the lower folder declares and the upper
one installs at start-up (the engine's going idle, the safe files' peer group
and log, the start-up's clock thread).

Fails on an include the map does not allow, on a row or an upward arrow no
include uses any more, on a daemon folder the map does not know, on a daemon
header found twice, and on a module (a .cpp other than the program's main)
without a header of its own name beside it. The same table is in
daemon/README.md and docs/architecture.md.

A daemon header's includes stand in one block at its head, and a header
includes what its own declarations need there, never another module's header
below its declarations for its includers' sake (each file includes the module
headers whose names it uses). Before and among the includes may stand only
blank lines, comments, `#pragma once`, an include guard (`#ifndef X` with
`#define X` on the next line) and conditional-compilation lines (`#if`,
`#ifdef`, `#ifndef`, `#elif`, `#else`, `#endif`). Any other line (a
declaration, a `static_assert`, any other `#define`) is the header's first
declaration, and an `#include` below it fails the check.

Usage: daemon_layers.py SOURCE_DIR
"""
import os
import re
import sys

# The folders from the bottom up; a folder's row may name only folders before it.
LAYERS = ["include", "base", "store", "link", "calibration", "devices", "engine"]

# folder -> the daemon folders its files may include (besides its own).
MAP = {
    "include": set(),
    "base": {"include"},
    "store": {"base", "include"},
    "link": {"base", "include", "store"},
    "calibration": {"base", "include", "store", "link"},
    "devices": {"base", "include", "store", "link", "calibration"},
    "engine": {"base", "include", "store", "link", "calibration", "devices"},
}

# The written-down upward arrows: one file of a folder that may include what
# its folder may not. The receiver starts the jobs the scaler asks for
# (calibration, firmware, certificates, the network settings) and hands the
# engine what it reports.
UPWARD = {
    ("link", "TesmarRxHandler.cpp"): {"calibration", "devices", "engine"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

DIRECTIVE = re.compile(r'^#\s*(\w+)\s*(\w*)')
CONDITIONAL = {"if", "ifdef", "ifndef", "elif", "else", "endif"}
COMMENT = re.compile(r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|/\*.*?\*/|//[^\n]*', re.S)


def without_comments(text):
    """The text with its comments blanked, line breaks kept (string and
    character literals stand as they are)."""
    def blank(match):
        token = match.group(0)
        return token if token[0] in "\"'" else "\n" * token.count("\n") or " "
    return COMMENT.sub(blank, text)


def includes_below_head(text):
    """(line, include, first declaration's line) for each #include of a header
    that stands below its first declaration."""
    found = []
    first = None  # the first declaration's line
    lines = without_comments(text).split("\n")
    for number, line in enumerate(lines, 1):
        code = line.strip()
        if not code:
            continue
        directive = DIRECTIVE.match(code)
        if directive and directive.group(1) == "include":
            if first is not None:
                found.append((number, code, first))
            continue
        if first is not None:
            continue
        if directive and directive.group(1) == "pragma" and directive.group(2) == "once":
            continue
        if directive and directive.group(1) in CONDITIONAL:
            continue
        if directive and directive.group(1) == "define" and number >= 2:
            guard = DIRECTIVE.match(lines[number - 2].strip())
            if guard and guard.group(1) == "ifndef" and guard.group(2) == directive.group(2):
                continue
        first = number
    return found


def main():
    source = sys.argv[1]
    daemon = os.path.join(source, "daemon")
    failures = []
    for folder, targets in sorted(MAP.items()):
        for target in sorted(targets):
            if folder not in LAYERS or target not in LAYERS or LAYERS.index(target) >= LAYERS.index(folder):
                failures.append("map: daemon/%s/ -> daemon/%s/ does not point down the layers" % (folder, target))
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
    used_upward = set()
    for folder, name in files:
        path = "daemon/%s/%s" % (folder, name)
        text = open(os.path.join(source, path)).read()
        if name.endswith(".h"):
            for number, include, first in includes_below_head(text):
                failures.append("%s:%d: %s below the header's first declaration (line %d); "
                                "its includes stand at its head" % (path, number, include, first))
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
                if target in UPWARD.get((folder, name), set()):
                    used_upward.add((folder, name, target))
                    continue
                failures.append("%s: includes %s of daemon/%s/, which daemon/%s/ may not include"
                                % (path, header, target, folder))
            used.add((folder, target))
    for folder, targets in sorted(MAP.items()):
        for target in sorted(targets):
            if (folder, target) not in used and folder in folders:
                failures.append("map: daemon/%s/ -> daemon/%s/ is used by no include any more" % (folder, target))
    for (folder, name), targets in sorted(UPWARD.items()):
        for target in sorted(targets):
            if (folder, name, target) not in used_upward:
                failures.append("map: daemon/%s/%s -> daemon/%s/ is used by no include any more"
                                % (folder, name, target))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
