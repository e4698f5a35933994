#!/usr/bin/env bash
# Download and verification side by side with the tools a user would use instead, and peak
# memory, printed as ratios against their budgets.
#
#   bench/acquisition.sh <build-dir> [extra benchmark arguments]
#
# Needs about 7 GiB of free space in $TMPDIR (1 GiB source, its two downloads, a 4 GiB download)
# and takes a few minutes. Exits 1 when a budget is missed.
set -euo pipefail
build=${1:?usage: bench/acquisition.sh <build-dir>}
shift
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$build/bench/acquisition_bench" --benchmark_out="$out" --benchmark_out_format=json "$@"
python3 - "$out" <<'PY'
import json, sys
runs = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
def secs(name): return runs[name]["real_time"] / 1000.0  # reported in milliseconds
missed = False
def row(what, value, budget, ok, detail):
    global missed
    missed |= not ok
    print(f"{what:<46} {value:>8} {'within' if ok else 'OVER':>7} budget {budget:<8} {detail}")
print()
if "BM_FetchWithUI_1GiB" in runs and "BM_CurlSyncOpensslDgst_1GiB" in runs:
    ours, peer = secs("BM_FetchWithUI_1GiB"), secs("BM_CurlSyncOpensslDgst_1GiB")
    row("download+verify 1 GiB vs curl;sync;openssl", f"{ours/peer:.2f}x", "<= 1.15x", ours / peer <= 1.15,
        f"({ours:.2f} s vs {peer:.2f} s wall)")
if "BM_Digest_1GiB" in runs and "BM_OpensslDgst_1GiB" in runs:
    ours, peer = secs("BM_Digest_1GiB"), secs("BM_OpensslDgst_1GiB")
    row("digest 1 GiB throughput vs openssl dgst", f"{peer/ours:.2f}x", ">= 0.9x", peer / ours >= 0.9,
        f"({1024/ours:.0f} MiB/s vs {1024/peer:.0f} MiB/s)")
if "BM_PeakMemory_4GiB" in runs:
    m = runs["BM_PeakMemory_4GiB"]
    for key, what in (("fetch_peak_rss_MiB", "peak memory, 4 GiB download"),
                      ("digest_peak_rss_MiB", "peak memory, 4 GiB verification")):
        row(what, f"{m[key]:.1f} MiB", "<= 32 MiB", m[key] <= 32, "")
sys.exit(1 if missed else 0)
PY
