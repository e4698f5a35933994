#!/usr/bin/env bash
# Migration on a volume that clones, side by side with what a user would run there instead:
#   migrate 10,000 documents, 1 GiB, on XFS with reflink
#     vs cp -a --reflink=always + two openssl dgst passes     (≤ 1.2× their time)
#     new space taken by one migration                        (< 1 % of the documents' size)
# The XFS volume is made by this script in an image file (TMPDIR or /tmp) on a loop device, so
# it needs root; it is unmounted and detached at the end, whatever happens. Each side runs
# five times from a warm page cache after a sync; medians are compared.
#   bench/clone.sh <build-dir>
set -euo pipefail
build=$(cd "${1:?usage: $0 <build-dir>}" && pwd)
for tool in mkfs.xfs losetup mount openssl find cp; do
  command -v "$tool" >/dev/null || { echo "clone.sh: $tool is missing" >&2; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "clone.sh: needs root to make a loop device" >&2; exit 1; }
exec python3 - "$build" "$(cd "$(dirname "$0")" && pwd)" <<'PY'
import json, os, shutil, statistics, subprocess, sys, tempfile, time

build = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from benchlib import DOCUMENT_BYTES, DOCUMENTS, make_documents, say, warm  # noqa: E402
REPS = 5
outer = tempfile.mkdtemp(prefix="zort-bench-clone-", dir=os.environ.get("TMPDIR", "/tmp"))
image, mnt, device = os.path.join(outer, "xfs.img"), os.path.join(outer, "mnt"), None


def free():
    os.sync()
    v = os.statvfs(mnt)
    return v.f_bavail * v.f_frsize


results = []
try:
    with open(image, "wb") as f:
        f.truncate(4 << 30)
    subprocess.run(["mkfs.xfs", "-q", "-m", "reflink=1", image], check=True)
    device = subprocess.run(["losetup", "--find", "--show", image], check=True, capture_output=True,
                            text=True).stdout.strip()
    os.makedirs(mnt)
    subprocess.run(["mount", device, mnt], check=True)
    work = os.path.join(mnt, "work")
    os.makedirs(work)

    previous = os.path.join(work, "previous")
    build_id = make_documents(previous)
    documents = DOCUMENTS * DOCUMENT_BYTES
    warm(previous)

    before = free()
    out = subprocess.run([os.path.join(build, "bench", "migrate_bench"), "--benchmark_format=json"],
                         env={**os.environ, "ZORT_BENCH_WORK": work, "ZORT_BENCH_PREVIOUS": previous,
                              "ZORT_BENCH_PREVIOUS_BUILD": build_id, "ZORT_BENCH_KEEP": "1"},
                         check=True, capture_output=True, text=True).stdout
    taken = (before - free()) / REPS
    runs = [b for b in json.loads(out)["benchmarks"] if b.get("run_type") == "iteration"]
    for b in runs:
        if b.get("error_occurred"):
            sys.exit(f"migrate_bench: {b.get('error_message')}")
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    ours = statistics.median(b["real_time"] * scale[b["time_unit"]] for b in runs)
    for name in os.listdir(work):
        if name.startswith("staged-"):
            shutil.rmtree(os.path.join(work, name))

    hashes = "find '{0}/Workspaces' -type f -exec openssl dgst -sha256 {{}} + > /dev/null"
    copy = os.path.join(work, "copied")
    times = []
    for _ in range(REPS):
        os.makedirs(copy)
        os.sync()
        t0 = time.perf_counter()
        subprocess.run(f"cp -a --reflink=always '{previous}/Workspaces' '{copy}/' && " + hashes.format(previous) +
                       " && " + hashes.format(copy), shell=True, check=True, cwd=work)
        times.append(time.perf_counter() - t0)
        shutil.rmtree(copy)
    peer = statistics.median(times)

    ratio = ours / peer
    results.append(ratio <= 1.2)
    say(f"{'migrate 10,000 documents, 1 GiB':<34} ours {ours:7.3f} s   cp --reflink + 2× openssl {peer:7.3f} s   "
        f"{ratio:.2f}× its time (budget ≤ 1.2×)   {'ok' if ratio <= 1.2 else 'OVER BUDGET'}")
    share = taken / documents
    results.append(share < 0.01)
    say(f"{'new space of one migration':<34} {taken / 1048576:7.1f} MiB of {documents / 1048576:.0f} MiB documents   "
        f"{share * 100:.2f} % (budget < 1 %)   {'ok' if share < 0.01 else 'OVER BUDGET'}")
finally:
    if device:
        subprocess.run(["umount", mnt])
        subprocess.run(["losetup", "--detach", device])
    shutil.rmtree(outer, ignore_errors=True)

sys.exit(0 if all(results) else 1)
PY
