#!/usr/bin/env bash
# File-tree benchmarks side by side with the tools a user would use instead, as ratios:
#   unpack 10,000 entries                 vs unzip -q                       (≤ 1.5× its time)
#   regularHash of a 1 GiB file           vs openssl dgst -sha256           (≥ 0.9× its throughput)
#   migrate 10,000 documents, 1 GiB       vs cp -a + two openssl dgst passes (≤ 1.3× their time)
# Fixtures are made in a temporary folder (TMPDIR or /tmp) and removed at the end. Each side
# runs five times from a warm page cache after a sync; medians are compared.
#   bench/filetree.sh <build-dir>
set -euo pipefail
build=$(cd "${1:?usage: $0 <build-dir>}" && pwd)
for tool in unzip zip openssl find; do
  command -v "$tool" >/dev/null || { echo "filetree.sh: $tool is missing" >&2; exit 1; }
done
exec python3 - "$build" "$(cd "$(dirname "$0")" && pwd)" <<'PY'
import json, os, random, shutil, statistics, subprocess, sys, tempfile, time

build = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from benchlib import make_documents, say, warm  # noqa: E402
REPS = 5
work = tempfile.mkdtemp(prefix="zort-bench-", dir=os.environ.get("TMPDIR", "/tmp"))


def ours(program, env):
    """Median wall time in seconds of a benchmark program's repetitions."""
    out = subprocess.run([os.path.join(build, "bench", program), "--benchmark_format=json"],
                         env={**os.environ, **env, "ZORT_BENCH_WORK": work},
                         check=True, capture_output=True, text=True).stdout
    runs = [b for b in json.loads(out)["benchmarks"] if b.get("run_type") == "iteration"]
    for b in runs:
        if b.get("error_occurred"):
            sys.exit(f"{program}: {b.get('error_message')}")
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    return statistics.median(b["real_time"] * scale[b["time_unit"]] for b in runs)


def peer(command, setup=lambda: None, cleanup=lambda: None):
    times = []
    for _ in range(REPS):
        setup()
        os.sync()
        t0 = time.perf_counter()
        subprocess.run(command, shell=True, check=True, cwd=work,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - t0)
        cleanup()
    return statistics.median(times)


def fresh(path):
    def make():
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
    return make


def gone(path):
    return lambda: shutil.rmtree(path, ignore_errors=True)


results = []


def report(work_name, ours_s, peer_name, peer_s, kind, budget):
    if kind == "time":
        ratio = ours_s / peer_s
        ok = ratio <= budget
        text = f"{ratio:.2f}× its time (budget ≤ {budget}×)"
    else:
        ratio = peer_s / ours_s
        ok = ratio >= budget
        text = f"{ratio:.2f}× its throughput (budget ≥ {budget}×)"
    results.append(ok)
    say(f"{work_name:<34} ours {ours_s:7.3f} s   {peer_name} {peer_s:7.3f} s   {text}   {'ok' if ok else 'OVER BUDGET'}")


try:
    rng = random.Random(8)
    # 10,000 entries of 1-8 KiB text in 100 folders, deflated, no folder entries.
    tree = os.path.join(work, "tree")
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(2000)]
    for d in range(100):
        os.makedirs(os.path.join(tree, f"d{d:02}"))
        for f in range(100):
            size = rng.randint(1024, 8192)
            text = bytearray()
            while len(text) < size:
                text += rng.choice(words) + b" "
            with open(os.path.join(tree, f"d{d:02}", f"f{f:03}.txt"), "wb") as out:
                out.write(text[:size])
    archive = os.path.join(work, "package.zip")
    subprocess.run(["zip", "-q", "-r", "-D", archive, "tree"], cwd=work, check=True)
    shutil.rmtree(tree)

    large = os.path.join(work, "large.bin")
    with open(large, "wb") as out:
        for _ in range(1024):
            out.write(os.urandom(1 << 20))

    previous = os.path.join(work, "previous")
    build_id = make_documents(previous)
    for p in (archive, large, previous):
        warm(p)

    dest = os.path.join(work, "unzipped")
    report("unpack 10,000 entries", ours("unpack_bench", {"ZORT_BENCH_ARCHIVE": archive}),
           "unzip -q", peer(f"unzip -q '{archive}' -d '{dest}'", fresh(dest), gone(dest)), "time", 1.5)

    report("regularHash of 1 GiB", ours("hash_bench", {"ZORT_BENCH_LARGE_FILE": large}),
           "openssl dgst -sha256", peer(f"openssl dgst -sha256 '{large}'"), "throughput", 0.9)

    copy = os.path.join(work, "copied")
    hashes = "find '{0}/Workspaces' -type f -exec openssl dgst -sha256 {{}} + > /dev/null"
    report("migrate 10,000 documents, 1 GiB",
           ours("migrate_bench", {"ZORT_BENCH_PREVIOUS": previous, "ZORT_BENCH_PREVIOUS_BUILD": build_id}),
           "cp -a + 2× openssl dgst",
           peer(f"cp -a '{previous}/Workspaces' '{copy}/' && " + hashes.format(previous) + " && " + hashes.format(copy),
                fresh(copy), gone(copy)),
           "time", 1.3)
finally:
    shutil.rmtree(work, ignore_errors=True)

sys.exit(0 if all(results) else 1)
PY
