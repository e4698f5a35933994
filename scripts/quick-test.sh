#!/usr/bin/env bash
# The developer's loop: one optimised tree (build/, as the test command makes it) and every test
# in it, without the sanitized trees, the fuzzers, the demo or the macOS compile. What CI runs
# is still ./scripts/test.sh. Arguments go to ctest, e.g. -R FoldersTest to run some tests only.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
./scripts/install-deps.sh
# A tree that exists keeps its generator and settings; a new one is made as the test command's.
[ -f build/CMakeCache.txt ] ||
  cmake -S . -B build -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release -DZORT_WERROR=ON
cmake --build build -j "$(nproc)"
(cd build && ctest --output-on-failure -j "$(nproc)" --timeout 600 "$@")
echo "=== built and tested in $((SECONDS - started)) s"
