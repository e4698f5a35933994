#!/usr/bin/env bash
# Migration of a deep document tree side by side with what a user would do instead, as ratios:
#   migrate a tree 1,000 folders deep, one small document per level
#                                          vs cp -a + two openssl dgst passes  (≤ 1.5× their time)
#   the same tree 500 and 1,000 deep       cost linear in the depth           (1,000 / 500 ≤ 2.5×)
# Each folder is checked once per walk; a walk that checked every ancestor again for every
# document would grow with the cube of the depth. Fixtures are made in a temporary folder
# (TMPDIR or /tmp) and removed at the end; medians of five runs from a warm page cache.
#   bench/deeptree.sh <build-dir>
set -euo pipefail
build=$(cd "${1:?usage: $0 <build-dir>}" && pwd)
for tool in openssl find cp; do
  command -v "$tool" >/dev/null || { echo "deeptree.sh: $tool is missing" >&2; exit 1; }
done
exec python3 - "$build" "$(cd "$(dirname "$0")" && pwd)" <<'PY'
import json, os, statistics, subprocess, sys, tempfile, time

build = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from benchlib import say  # noqa: E402
REPS = 5
work = tempfile.mkdtemp(prefix="zort-bench-", dir=os.environ.get("TMPDIR", "/tmp"))


def remove(path):
    # rm, not shutil.rmtree, whose recursion stops short of a thousand levels.
    subprocess.run(["rm", "-rf", path], check=True)


def ours(previous, identity):
    """Median wall time in seconds of migrate_bench on `previous`."""
    out = subprocess.run([os.path.join(build, "bench", "migrate_bench"), "--benchmark_format=json"],
                         env={**os.environ, "ZORT_BENCH_WORK": work, "ZORT_BENCH_PREVIOUS": previous,
                              "ZORT_BENCH_PREVIOUS_BUILD": identity},
                         check=True, capture_output=True, text=True).stdout
    runs = [b for b in json.loads(out)["benchmarks"] if b.get("run_type") == "iteration"]
    for b in runs:
        if b.get("error_occurred"):
            sys.exit(f"migrate_bench: {b.get('error_message')}")
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    return statistics.median(b["real_time"] * scale[b["time_unit"]] for b in runs)


def peer(previous):
    copy = os.path.join(work, "copied")
    hashes = "find '{0}/Workspaces' -type f -exec openssl dgst -sha256 {{}} + > /dev/null"
    command = f"cp -a '{previous}/Workspaces' '{copy}/' && " + hashes.format(previous) + " && " + hashes.format(copy)
    times = []
    for _ in range(REPS):
        remove(copy)
        os.makedirs(copy)
        os.sync()
        t0 = time.perf_counter()
        subprocess.run(command, shell=True, check=True, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - t0)
    remove(copy)
    return statistics.median(times)


def deep_install(name, depth):
    """An installation whose Workspaces is a chain `depth` folders deep, a document in each."""
    previous = os.path.join(work, name)
    os.makedirs(os.path.join(previous, "System", "licensing"))
    identity = os.path.join(previous, "System", "licensing", "integrity.json")
    with open(identity, "w") as out:
        out.write('{"build":"deep"}')
    # Relative to each new folder, so that making the fixture does not itself cost depth².
    fd = os.open(previous, os.O_RDONLY | os.O_DIRECTORY)
    os.mkdir("Workspaces", dir_fd=fd)
    level = os.open("Workspaces", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
    os.close(fd)
    for k in range(depth):
        os.mkdir("d", dir_fd=level)
        child = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=level)
        os.close(level)
        level = child
        doc = os.open("note.txt", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=level)
        os.write(doc, f"level {k}\n".encode() * 8)
        os.close(doc)
    os.close(level)
    digest = subprocess.run(["openssl", "dgst", "-sha256", "-r", identity], check=True,
                            capture_output=True, text=True).stdout.split()[0]
    subprocess.run(f"find '{previous}' -type f -exec cat {{}} + > /dev/null", shell=True, check=True)
    return previous, digest


results = []
try:
    half, half_id = deep_install("half", 500)
    full, full_id = deep_install("full", 1000)
    ours_half = ours(half, half_id)
    ours_full = ours(full, full_id)
    peer_full = peer(full)

    ratio = ours_full / peer_full
    results.append(ratio <= 1.5)
    say(f"{'migrate 1,000 folders deep':<34} ours {ours_full:7.3f} s   cp -a + 2× openssl dgst {peer_full:7.3f} s   "
        f"{ratio:.2f}× its time (budget ≤ 1.5×)   {'ok' if results[-1] else 'OVER BUDGET'}")
    growth = ours_full / ours_half
    results.append(growth <= 2.5)
    say(f"{'depth 500 → 1,000':<34} ours {ours_half:7.3f} s → {ours_full:7.3f} s   "
        f"{growth:.2f}× for twice the depth (linear: 2×, budget ≤ 2.5×)   {'ok' if results[-1] else 'OVER BUDGET'}")
finally:
    remove(work)

sys.exit(0 if all(results) else 1)
PY
