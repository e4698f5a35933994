#!/usr/bin/env bash
# Runs every fuzzer in turn on its committed seed corpus, sharing about a minute between them,
# and fails on any crash, sanitizer report or broken invariant (for extraction, an escape from
# the destination). New inputs and crash reproducers go to a temporary folder outside the
# tree; it is kept (and named) only when the run fails.
#   scripts/fuzz-smoke.sh <clang-build-dir>
set -euo pipefail
build=${1:?usage: $0 <clang-build-dir configured with -DZORT_FUZZ=ON>}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
# fuzzer name = seed corpus folder under tests/fuzz/corpus
fuzzers=(unpack plan output)
seconds=$(( ${FUZZ_SECONDS:-60} / ${#fuzzers[@]} ))
((seconds > 0)) || seconds=1
for name in "${fuzzers[@]}"; do
  if [ ! -x "$build/tests/fuzz/${name}_fuzz" ]; then
    echo "fuzz-smoke: no fuzzer at $build/tests/fuzz/${name}_fuzz (configure with clang++ and -DZORT_FUZZ=ON)" >&2
    exit 1
  fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/zort-fuzz-smoke.XXXXXX")
for name in "${fuzzers[@]}"; do
  mkdir -p "$work/$name/corpus" "$work/$name/tmp"
  status=0
  TMPDIR="$work/$name/tmp" "$build/tests/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=20 \
    -rss_limit_mb=2048 -artifact_prefix="$work/$name/" -print_final_stats=1 \
    "$work/$name/corpus" "$root/tests/fuzz/corpus/$name" >"$work/$name/fuzz.log" 2>&1 || status=$?
  echo "--- ${name}_fuzz, ${seconds} s:"
  tail -n 12 "$work/$name/fuzz.log"
  if [ "$status" -ne 0 ]; then
    echo "fuzz-smoke: ${name}_fuzz failed (status $status); log and reproducers kept in $work/$name" >&2
    exit 1
  fi
done
rm -rf "$work"
echo "fuzz-smoke: no crash in ${fuzzers[*]}"
