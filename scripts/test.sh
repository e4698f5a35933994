#!/usr/bin/env bash
# The whole test run: dependencies, the layer check, a g++ build with every test, a clang++ build of the same
# tree, and the fuzz smoke run. Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
# The engine's folders include each other downwards only; a back-edge fails before any build.
python3 scripts/check-layers.py
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_CXX_COMPILER=g++ -DZORT_WERROR=ON
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs" --timeout 600)

# The whole tree, tests and benchmarks included, must also build warning-free with clang++,
# where the fuzz targets live. Its tests are the same as above; they are not run twice.
cmake -S . -B build-clang -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DZORT_WERROR=ON -DZORT_FUZZ=ON -DZORT_TESTS=ON
cmake --build build-clang -j "$jobs"
if [ -x scripts/fuzz-smoke.sh ]; then
  ./scripts/fuzz-smoke.sh build-clang
fi
