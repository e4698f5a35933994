#!/usr/bin/env python3
"""Fails when the folders of engine/ include each other against the written layer order.

Each folder may include itself and the folders below it, never one above it: a new back-edge
between folders shows here before it shows as a link error. The order is the one the CMake
libraries are linked in. The window may use only the lowest layers, so that it never
carries the engine inside it. Any cycle between folders is reported as such, with its path.
"""
import os
import re
import sys

# Lowest first. A folder includes only itself and folders earlier in this list.
ENGINE_ORDER = ["base", "platform", "product", "filetree", "acquisition", "transaction", "driver"]
# The engine's own top: main.cpp and whatever else lies directly in engine/.
TOP = "(engine)"
# What the window may include from the engine.
WINDOW_ALLOWED = {"base", "platform", "product"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]*"', re.M)


def sources(root):
    for folder, _, files in os.walk(root):
        for name in sorted(files):
            if name.endswith((".hpp", ".cpp", ".h", ".mm")):
                yield os.path.join(folder, name)


def engine_edges(engine):
    """(from folder, to folder) -> first file:line that makes the edge."""
    edges = {}
    for path in sources(engine):
        rel = os.path.relpath(path, engine)
        src = rel.split(os.sep)[0] if os.sep in rel else TOP
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for m in INCLUDE.finditer(text):
            dst = m.group(1)
            if dst == src or not os.path.isdir(os.path.join(engine, dst)):
                continue
            line = text.count("\n", 0, m.start()) + 1
            edges.setdefault((src, dst), f"{os.path.relpath(path)}:{line}")
    return edges


def find_cycle(edges):
    graph = {}
    for a, b in edges:
        graph.setdefault(a, []).append(b)
    state, stack = {}, []

    def visit(n):
        state[n] = 1
        stack.append(n)
        for m in sorted(graph.get(n, [])):
            if state.get(m) == 1:
                return stack[stack.index(m):] + [m]
            if m not in state:
                found = visit(m)
                if found:
                    return found
        stack.pop()
        state[n] = 2
        return None

    for n in sorted(graph):
        if n not in state:
            found = visit(n)
            if found:
                return found
    return None


def main():
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
    os.chdir(root)
    engine = "engine"
    problems = []

    folders = sorted(d for d in os.listdir(engine) if os.path.isdir(os.path.join(engine, d)))
    for d in folders:
        if d not in ENGINE_ORDER:
            problems.append(f"engine/{d}/ has no place in the layer order of scripts/check-layers.py")
    rank = {name: i for i, name in enumerate(ENGINE_ORDER)}
    rank[TOP] = len(ENGINE_ORDER)

    edges = engine_edges(engine)
    cycle = find_cycle(edges)
    if cycle:
        steps = " -> ".join(cycle)
        where = "; ".join(edges[(a, b)] for a, b in zip(cycle, cycle[1:]))
        problems.append(f"include cycle between folders: {steps} ({where})")
    for (a, b), where in sorted(edges.items()):
        if a in rank and b in rank and rank[b] >= rank[a]:
            problems.append(f"{where}: {a}/ includes {b}/, which is not below it")

    window = "window"
    if os.path.isdir(window):
        for path in sources(window):
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for m in INCLUDE.finditer(text):
                dst = m.group(1)
                if dst in rank and dst not in WINDOW_ALLOWED:
                    line = text.count("\n", 0, m.start()) + 1
                    problems.append(f"{os.path.relpath(path)}:{line}: the window includes {dst}/")

    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print(f"layers: {len(problems)} problem(s); order is {' < '.join(ENGINE_ORDER)}", file=sys.stderr)
        return 1
    print(f"layers: {len(edges)} edges between engine folders, no cycle, all downwards")
    return 0


if __name__ == "__main__":
    sys.exit(main())
