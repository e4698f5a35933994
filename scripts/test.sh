#!/usr/bin/env bash
# The whole test run: the layer check, then three builds, each with warnings as errors:
#   build       g++, optimised as a user builds it (Release): the whole tree and every test,
#               so that warnings only optimisation reveals are caught here and not by a user;
#   build-asan  clang++ under AddressSanitizer and UndefinedBehaviorSanitizer: the whole tree,
#               every test again, and the fuzzers with their smoke run;
#   build-tsan  clang++ under ThreadSanitizer: only the download tests, where the idle timer
#               runs on a second thread.
# Any sanitizer report ends the program under test, so it fails its test. Exits non-zero on
# the first failure; prints how long each step took.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
started=$SECONDS
step() {
  local name=$1 t=$SECONDS
  shift
  echo "=== $name"
  "$@"
  echo "=== $name: $((SECONDS - t)) s"
}
tests() { (cd "$1" && shift && ctest --output-on-failure -j "$jobs" --timeout 600 "$@"); }

step "dependencies" ./scripts/install-deps.sh
# The engine's folders include each other downwards only; a back-edge fails before any build.
step "layers" python3 scripts/check-layers.py

step "g++ configure" cmake -S . -B build -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release -DZORT_WERROR=ON
step "g++ build" cmake --build build -j "$jobs"
step "g++ tests" tests build

# Optimised just enough for the sanitized tests to run at a fair speed; line tables are all
# the reports need. LeakSanitizer is part of AddressSanitizer on Linux.
sanitized=(-G Ninja -DCMAKE_CXX_COMPILER=clang++ -DZORT_WERROR=ON -DCMAKE_BUILD_TYPE=Debug
  "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -gline-tables-only")
export UBSAN_OPTIONS=print_stacktrace=1
export LSAN_OPTIONS=suppressions=$PWD/tests/support/lsan.supp
step "clang++ configure (address, undefined)" cmake -S . -B build-asan "${sanitized[@]}" \
  -DZORT_SANITIZE=address,undefined -DZORT_FUZZ=ON
step "clang++ build (address, undefined)" cmake --build build-asan -j "$jobs"
step "clang++ tests (address, undefined)" tests build-asan -E '^QtDesktopTest[.]'
# An opener still running when the window ends is left to run on purpose, so its process
# object outlives the window: these tests run under the address checks without the leak check.
LSAN_OPTIONS=detect_leaks=0 step "clang++ window opener tests (address, undefined)" tests build-asan -R '^QtDesktopTest[.]'

step "clang++ configure (thread)" cmake -S . -B build-tsan "${sanitized[@]}" -DZORT_SANITIZE=thread -DZORT_WINDOW=OFF
step "clang++ build (thread)" cmake --build build-tsan -j "$jobs" --target acquisition_tests
step "clang++ tests (thread)" build-tsan/tests/acquisition_tests

step "fuzz smoke run" ./scripts/fuzz-smoke.sh build-asan
echo "=== all steps passed in $((SECONDS - started)) s"
