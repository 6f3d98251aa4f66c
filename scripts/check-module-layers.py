#!/usr/bin/env python3
"""Checks that the system's modules include each other in one direction only.

The socket layer and the control program stand side by side above the layer protocol: layer/ never
includes control/, control/ never includes layer/, and both take what they share from protocol/.
web/ (what is read from a program's web traffic, and the pages that answer it) stands on nothing;
the guard takes the protocol from protocol/ and reads requests with web/, as the layer does.
Inside control/ the trace and the locks sit below the core and the user interface, and the core
reaches the user interface only where the program is put together. Prints each breach and exits 1
when there is one. Usage: check-module-layers.py [REPO]
"""
import pathlib
import re
import sys

BASE = {"platform", "framework/core"}
# What each folder may include besides itself.
LAYERS = {
    "protocol": BASE,
    "web": set(),
    "layer": BASE | {"protocol", "web"},
    "control/lock": set(),
    "control/service": BASE | {"protocol", "control/lock"},
    "control/trace": BASE | {"protocol", "control/service"},
    "control/layer": BASE | {"protocol"},
    "control/core": BASE | {"framework", "protocol", "control/lock", "control/service", "control/trace",
                            "control/layer"},
    "control/ui": BASE | {"framework", "protocol", "control/lock", "control/service", "control/trace",
                          "control/core"},
    "install": BASE | {"framework", "protocol", "control/layer", "control/service"},
    "guard": BASE | {"protocol", "web"},
}
# Where the control program is put together: start-up installs the user interface's hooks.
ASSEMBLY = {"control/core/control_app.cpp": {"control/ui"}, "control/core/main.cpp": {"control/ui"}}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def home_of(path, folders):
    """The longest folder of `folders` that holds `path` (a path relative to the repository)."""
    for candidate in sorted(folders, key=len, reverse=True):
        if path == candidate or path.startswith(candidate + "/"):
            return candidate
    return None


def main():
    repo = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    known = set(LAYERS) | {"platform", "framework", "framework/core"}
    breaches = []
    for home in sorted(LAYERS):
        for path in sorted((repo / home).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            source = str(path.relative_to(repo))
            if home_of(source, LAYERS) != home:
                continue  # a subfolder with rules of its own
            allowed = LAYERS[home] | {home} | ASSEMBLY.get(source, set())
            for included in INCLUDE.findall(path.read_text()):
                there = home_of(included, known)
                if there is None:
                    continue  # not one of the system's modules (tests, outside/, ...)
                if not any(there == a or there.startswith(a + "/") for a in allowed):
                    breaches.append(f"{source} includes {included}")
    for breach in breaches:
        print(breach)
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
