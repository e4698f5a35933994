#!/usr/bin/env python3
"""Fails when the code's folders include each other against the written layer order.

The engine's folders are layers: each may include itself and the folders below it, never one
above it, and no cycle. tools/ stands on the whole engine, the window on its lowest layers only,
and neither includes tests/ (nor each other). Two passes:

- the text of every source and header, with each include resolved as the compiler would look
  for it (beside the file first, so "../transaction/x.hpp" counts as much as "transaction/x.hpp"
  or <transaction/x.hpp>);
- with --build BUILD, what the compiler actually includes for every source of a configured tree
  (its dependency output, from the tree's compile_commands.json), so that nothing reached by any
  spelling or through another header slips past.

Usage: scripts/check-layers.py [--build BUILD] [--jobs N]
"""
import argparse
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Lowest first. A folder includes only itself and folders earlier in this list.
ENGINE_ORDER = ["base", "platform", "product", "filetree", "acquisition", "transaction", "driver"]
# The engine's own top: main.cpp and whatever else lies directly in engine/.
TOP = "(engine)"
# Each engine area's place in the order; an area may include only those of a lower rank.
RANK = {name: i for i, name in enumerate(ENGINE_ORDER + [TOP])}
# What the window may include from the engine.
WINDOW_ALLOWED = {"base", "platform", "product"}
CHECKED = ["engine", "tools", "window"]

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def area(path):
    """The layer or folder a path of the tree belongs to; None outside the checked code."""
    rel = os.path.relpath(os.path.realpath(path), ROOT)
    parts = rel.split(os.sep)
    if parts[0] == "engine":
        return parts[1] if len(parts) > 2 else TOP
    if parts[0] in ("tools", "window", "tests"):
        return parts[0]
    return None


def allowed(src, dst):
    if src == dst:
        return True
    if src in RANK:
        return dst in RANK and RANK[dst] < RANK[src]
    if src == "tools":
        return dst in RANK
    if src == "window":
        return dst in WINDOW_ALLOWED
    return True  # tests stand on everything


def sources():
    for top in CHECKED:
        for folder, dirs, files in os.walk(os.path.join(ROOT, top)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith((".hpp", ".cpp", ".h", ".mm")):
                    yield os.path.join(folder, name)


def text_edges():
    """(from area, to area) -> first file:line, for every include that names a file of the tree:
    beside the including file first, then under engine/ and tests/ as include roots place it."""
    edges = {}
    for path in sources():
        src = area(path)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for m in INCLUDE.finditer(text):
            name = m.group(2)
            candidates = [os.path.join(os.path.dirname(path), name)] if m.group(1) == '"' else []
            candidates += [os.path.join(ROOT, top, name) for top in ("engine", "tests")]
            found = next((c for c in candidates if os.path.isfile(c)), None)
            if not found:
                continue
            dst = area(found)
            if dst is None or dst == src:
                continue
            line = text.count("\n", 0, m.start()) + 1
            edges.setdefault((src, dst), f"{os.path.relpath(path, ROOT)}:{line}")
    return edges


def dependency_command(entry, out):
    """The entry's compile command turned into one that only lists what it includes."""
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    kept, skip = [], False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD"):
            continue
        kept.append(a)
    return kept + ["-M", "-MF", out]


def compiler_edges(build, jobs):
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = [e for e in json.load(f)
                   if area(os.path.join(e["directory"], e["file"])) in set(ENGINE_ORDER) | {TOP, "tools", "window"}]
    edges, failures = {}, []

    def deps(i, entry):
        with tempfile.NamedTemporaryFile(suffix=".d") as out:
            run = subprocess.run(dependency_command(entry, out.name), cwd=entry["directory"],
                                 capture_output=True, text=True)
            if run.returncode != 0:
                return entry, None, run.stderr.strip()
            with open(out.name, encoding="utf-8") as f:
                text = f.read().replace("\\\n", " ")
        return entry, text.split(":", 1)[1].split(), None

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        for entry, files, error in pool.map(lambda p: deps(*p), enumerate(entries)):
            source = os.path.join(entry["directory"], entry["file"])
            rel = os.path.relpath(os.path.realpath(source), ROOT)
            if error is not None:
                failures.append(f"{rel}: its includes cannot be listed:\n{error}")
                continue
            src = area(source)
            for header in files:
                dst = area(os.path.join(entry["directory"], header))
                if dst is not None and dst != src:
                    found = os.path.relpath(os.path.realpath(os.path.join(entry["directory"], header)), ROOT)
                    edges.setdefault((src, dst), f"{rel} includes {found}")
    return edges, failures, len(entries)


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


def judge(edges, problems):
    engine_only = {k: v for k, v in edges.items() if k[0] in ENGINE_ORDER + [TOP] and k[1] in ENGINE_ORDER + [TOP]}
    cycle = find_cycle(engine_only)
    if cycle:
        where = "; ".join(engine_only[(a, b)] for a, b in zip(cycle, cycle[1:]))
        problems.append(f"include cycle between folders: {' -> '.join(cycle)} ({where})")
    for (a, b), where in sorted(edges.items()):
        if not allowed(a, b):
            problems.append(f"{where}: {a}/ includes {b}/, which it may not")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", help="a configured CMake tree whose compiler output is checked too")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    args = ap.parse_args()
    problems = []
    for d in sorted(os.listdir(os.path.join(ROOT, "engine"))):
        if os.path.isdir(os.path.join(ROOT, "engine", d)) and d not in ENGINE_ORDER:
            problems.append(f"engine/{d}/ has no place in the layer order of scripts/check-layers.py")

    edges = text_edges()
    judge(edges, problems)
    checked = ""
    if args.build:
        compiled, failures, count = compiler_edges(args.build, args.jobs)
        problems += failures
        judge(compiled, problems)
        checked = f"; what the compiler includes for {count} sources agrees"

    for p in dict.fromkeys(problems):
        print(p, file=sys.stderr)
    if problems:
        print(f"layers: {len(set(problems))} problem(s); order is {' < '.join(ENGINE_ORDER)}, "
              "tools/ on the engine, the window on " + ", ".join(sorted(WINDOW_ALLOWED)), file=sys.stderr)
        return 1
    inside = sum(1 for a, b in edges if a in ENGINE_ORDER + [TOP] and b in ENGINE_ORDER + [TOP])
    print(f"layers: {inside} edges between engine folders, no cycle, all downwards; "
          f"tools/ and window/ within bounds{checked}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
