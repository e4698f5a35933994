#!/usr/bin/env bash
# Runs the extraction fuzzer for about a minute on the committed seed corpus and fails on any
# crash, sanitizer report or escape from the destination. New inputs and crash reproducers go
# to a temporary folder outside the tree; it is kept (and named) only when the run fails.
#   scripts/fuzz-smoke.sh <clang-build-dir>
set -euo pipefail
build=${1:?usage: $0 <clang-build-dir configured with -DZORT_FUZZ=ON>}
root=$(cd "$(dirname "$0")/.." && pwd)
fuzzer="$(cd "$build" && pwd)/tests/fuzz/unpack_fuzz"
if [ ! -x "$fuzzer" ]; then
  echo "fuzz-smoke: no fuzzer at $fuzzer (configure with clang++ and -DZORT_FUZZ=ON)" >&2
  exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/zort-fuzz-smoke.XXXXXX")
mkdir "$work/corpus" "$work/tmp"
status=0
TMPDIR="$work/tmp" "$fuzzer" -max_total_time="${FUZZ_SECONDS:-60}" -timeout=20 -rss_limit_mb=2048 \
  -artifact_prefix="$work/" -print_final_stats=1 "$work/corpus" "$root/tests/fuzz/corpus" \
  >"$work/fuzz.log" 2>&1 || status=$?
tail -n 25 "$work/fuzz.log"
if [ "$status" -ne 0 ]; then
  echo "fuzz-smoke: the fuzzer failed (status $status); log and reproducers kept in $work" >&2
  exit 1
fi
rm -rf "$work"
echo "fuzz-smoke: no crash"
