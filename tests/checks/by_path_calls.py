#!/usr/bin/env python3
"""Holds the daemon's modules to the safe-file module: a module other than
daemon/base/MIVArSafeFiles.cpp may call a by-path file function (open, fopen,
opendir, unlink, rmdir, rename, remove, mkfifo, symlink, link, creat,
truncate, and the std::filesystem removals, iterations, copies and renames)
only where the allow-list below names the call, its file and the daemon-owned
path it works on; that path must be one the module's header lists among the
daemon's own folders. Every other call fails the check, and so does an entry
of the allow-list that no longer matches the sources.

Usage: by_path_calls.py SOURCE_DIR
"""
import os
import re
import sys

# (file below the source folder, function) -> (calls, daemon-owned path)
ALLOWED = {
    ("daemon/engine/MIVArDateTime.cpp", "unlink"): (2, "MIVAR_LOCALTIME_LINK"),
    ("daemon/engine/MIVArDateTime.cpp", "symlink"): (1, "MIVAR_LOCALTIME_LINK"),
    ("daemon/engine/MIVArDateTime.cpp", "rename"): (1, "MIVAR_LOCALTIME_LINK"),
    ("daemon/store/MIVArDBHandler.cpp", "std::filesystem::remove"): (1, "MIVAR_SETTINGS_DB"),
    ("daemon/calibration/MIVArCalibReport.cpp", "fopen"): (2, "CALIB_REPORT_FOLDER"),
    ("daemon/devices/MIVArFirmwarePackage.cpp", "open"): (2, "MIVAR_FW_USB_DIR"),
    ("daemon/devices/MIVArFirmwarePackage.cpp", "unlink"): (1, "MIVAR_FW_USB_DIR"),
    ("daemon/link/TesmarRxHandler.cpp", "open"): (1, "KERNEL"),
    ("daemon/calibration/MIVArSerialPort.cpp", "open"): (1, "KERNEL"),
    ("daemon/devices/MIVArUSBDetect.cpp", "open"): (1, "KERNEL"),
}

MODULE = "daemon/base/MIVArSafeFiles.cpp"
HEADER = "daemon/base/MIVArSafeFiles.h"

C_CALLS = r"opendir|unlink|rmdir|rename|remove|open|fopen|creat|truncate|mkfifo|symlink|link"
FS_CALLS = r"remove_all|remove|directory_iterator|recursive_directory_iterator|copy_file|copy|copy_symlink|rename"
CALL = re.compile(
    r"(?P<fs>(?:std::filesystem|fs)::(?:%s)\b)|(?<![\w.>:])(?:std::|::)?(?P<c>%s)\s*\(" % (FS_CALLS, C_CALLS))


def strip(text):
    """Comments and string and character literals blanked, lines kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        ch = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif ch in "\"'":
            j = i + 1
            while j < n and text[j] != ch:
                j += 2 if text[j] == "\\" else 1
            out.append(ch + ch)
            i = j + 1
        else:
            out.append(ch)
            i += 1
    return "".join(out)


def owned_paths(source):
    """The names the header lists among the daemon's own folders."""
    text = open(os.path.join(source, HEADER)).read()
    block = text.split("// ---- The daemon's own folders ----", 1)
    if len(block) != 2:
        sys.exit("%s: no list of the daemon's own folders" % HEADER)
    block = block[1].split("// ----", 1)[0]
    return set(re.findall(r"^//   ([A-Z][A-Z0-9_]+) ", block, re.M))


def main():
    source = sys.argv[1]
    owned = owned_paths(source)
    failures = []
    for (path, func), (count, owner) in sorted(ALLOWED.items()):
        if owner not in owned:
            failures.append("%s: %s on %s, which %s does not list as the daemon's own" % (path, func, owner, HEADER))
    seen = {}
    for top, _, files in os.walk(os.path.join(source, "daemon")):
        for name in sorted(files):
            if not name.endswith((".cpp", ".h", ".c")):
                continue
            full = os.path.join(top, name)
            rel = os.path.relpath(full, source)
            if rel == MODULE:
                continue
            for number, line in enumerate(strip(open(full).read()).split("\n"), 1):
                for m in CALL.finditer(line):
                    func = m.group("fs") or m.group("c")
                    func = func.replace("fs::", "std::filesystem::")
                    seen.setdefault((rel, func), []).append(number)
    for (rel, func), lines in sorted(seen.items()):
        allowed = ALLOWED.get((rel, func), (0, None))[0]
        if len(lines) > allowed:
            failures.append("%s:%s: %s by path outside %s (allowed %d, found %d): a folder another account "
                            "can write is reached through the safe-file calls" %
                            (rel, ",".join(map(str, lines)), func, MODULE, allowed, len(lines)))
    for (rel, func), (count, _) in sorted(ALLOWED.items()):
        if len(seen.get((rel, func), [])) < count:
            failures.append("%s: the allow-list names %d %s calls, the file has %d: bring the list up to date" %
                            (rel, count, func, len(seen.get((rel, func), []))))
    for f in failures:
        print(f)
    if failures:
        return 1
    print("by-path file calls: %d allowed, all on the daemon's own folders" % sum(len(v) for v in seen.values()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
