#!/usr/bin/env python3
"""Checks that framework/'s include arrows point one way.

A unit is a header with its source (core/window.h and core/window.cpp). Two rules:
- a folder includes only the folders below it (LAYERS);
- no units include each other in a circle, inside a folder or across folders.
Prints each breach and exits 1 when there is one. Usage: check-framework-layers.py [REPO]
"""
import pathlib
import re
import sys

# What each folder of framework/ may include besides itself.
LAYERS = {
    "core": set(),
    "ui": {"core"},
    "html": {"core", "ui"},
    "automation": {"core", "ui", "html"},
    "backend/headless": {"core"},
    "backend/screen": {"core", "ui", "html"},
    "backend/gtk": {"core", "ui", "html", "backend/headless", "backend/screen"},
    "backend/session": {"core", "ui", "html", "backend/screen"},
    "backend": {"core", "ui", "html", "backend/gtk", "backend/headless", "backend/screen", "backend/session"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"framework/([^"]+)\.h"', re.M)


def include_graph(framework):
    graph = {}
    for path in sorted(framework.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        unit = str(path.relative_to(framework).with_suffix(""))
        arrows = graph.setdefault(unit, set())
        arrows.update(u for u in INCLUDE.findall(path.read_text()) if u != unit)
    return graph


def folder(unit):
    return unit.rsplit("/", 1)[0]


def circles(graph):
    """Strongly connected components of more than one unit (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(unit):
        index[unit] = low[unit] = len(index)
        stack.append(unit)
        on_stack.add(unit)
        for target in graph.get(unit, ()):
            if target not in index:
                visit(target)
                low[unit] = min(low[unit], low[target])
            elif target in on_stack:
                low[unit] = min(low[unit], index[target])
        if low[unit] == index[unit]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == unit:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    sys.setrecursionlimit(10000)
    for unit in sorted(graph):
        if unit not in index:
            visit(unit)
    return found


def main():
    repo = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    graph = include_graph(repo / "framework")
    breaches = []
    for unit, targets in sorted(graph.items()):
        home = folder(unit)
        if home not in LAYERS:
            breaches.append(f"framework/{home}/ is no known layer ({unit})")
            continue
        for target in sorted(targets):
            there = folder(target)
            if there != home and there not in LAYERS[home]:
                breaches.append(f"upward: {unit} includes {target}")
    for component in circles(graph):
        breaches.append("circle: " + " <-> ".join(component))
    for breach in breaches:
        print(breach)
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
