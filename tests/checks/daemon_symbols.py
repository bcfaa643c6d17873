#!/usr/bin/env python3
"""Holds the daemon's layers at link time, where daemon_layers.py holds them by
include: a module's object may use a symbol another daemon folder defines only
where the folder map (daemon_layers.MAP, or the receiver's UPWARD arrow) lets
its folder include that folder. A declaration of its own that reaches up (an
extern, a function declared in a lower header and defined higher up, a
default of a function pointer) is caught here though no include shows it.

Usage: daemon_symbols.py NM SOURCE_DIR OBJECT...
  NM      the toolchain's nm (the cross build's own for armhf objects)
  OBJECT  the daemon library's objects, .../mivardaemon.dir/<folder>/<X>.cpp.o
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import daemon_layers  # noqa: E402


def symbols(nm, obj, flag):
    out = subprocess.run([nm, flag, obj], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if flag == "--defined-only":
            # address, type, name: what the module itself provides (a weak or
            # unique symbol is a header's inline, emitted by every user)
            if len(parts) == 3 and parts[1] in "TDBR":
                yield parts[2]
        elif parts:
            yield parts[-1]


def main():
    nm, source = sys.argv[1], sys.argv[2]
    # CMake hands the objects as one list; ';' never stands in a path of ours.
    objects = [o for arg in sys.argv[3:] for o in arg.split(";") if o]
    if not objects:
        print("no objects given")
        return 1
    owner = {}  # symbol -> (folder, module)
    modules = []
    failures = []
    for obj in objects:
        folder = os.path.basename(os.path.dirname(obj))
        module = os.path.basename(obj)[: -len(".o")]
        if folder not in daemon_layers.MAP:
            failures.append("%s: an object outside the map's folders" % obj)
            continue
        if not os.path.isfile(os.path.join(source, "daemon", folder, module)):
            failures.append("%s: no source daemon/%s/%s" % (obj, folder, module))
            continue
        modules.append((folder, module, obj))
        for name in symbols(nm, obj, "--defined-only"):
            owner.setdefault(name, (folder, module))
    for folder, module, obj in modules:
        allowed = daemon_layers.MAP[folder] | daemon_layers.UPWARD.get((folder, module), set())
        for name in sorted(set(symbols(nm, obj, "--undefined-only"))):
            if name not in owner:
                continue  # a library's, or the platform's
            target, where = owner[name]
            if target != folder and target not in allowed:
                demangled = subprocess.run(["c++filt", name], capture_output=True, text=True).stdout.strip()
                failures.append("daemon/%s/%s uses %s of daemon/%s/%s, which daemon/%s/ may not reach"
                                % (folder, module, demangled or name, target, where, folder))
    for failure in failures:
        print(failure)
    print("%d objects, %d symbols defined, %d failures" % (len(modules), len(owner), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
