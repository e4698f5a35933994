#!/usr/bin/env bash
# The whole test run, in three builds, each with warnings as errors:
#   build       g++, optimised as a user builds it (Release): the whole tree and every test,
#               so that warnings only optimisation reveals are caught here and not by a user;
#   build-asan  clang++ under AddressSanitizer and UndefinedBehaviorSanitizer: the whole tree,
#               every test again, and the fuzzers with their smoke run;
#   build-tsan  clang++ under ThreadSanitizer: only the download tests, where the idle timer
#               runs on a second thread;
# and every source of the engine, the tools and the window compiled once more as a macOS object
# (scripts/check-macos.py), since the product ships on a system this machine cannot run.
# Any sanitizer report ends the program under test, so it fails its test.
#
# The tests mostly wait (on servers, child processes, pauses), so each tree's tests run while
# the next tree compiles; the compiler runs at a lower priority, so the tests beside it keep
# their pace. A step that runs beside others writes to its own log, shown when it ends.
# Exits non-zero on the first failure; prints how long each step took.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
started=$SECONDS
logs=$(mktemp -d "${TMPDIR:-/tmp}/zort-test-logs.XXXXXX")
declare -A pids=() began=()
# A failure in the foreground ends the run: what still runs beside it is stopped with it.
stop_background() {
  for name in "${!pids[@]}"; do kill -- -"${pids[$name]}" 2>/dev/null || true; done
  rm -rf "$logs"
}
trap stop_background EXIT

step() {
  local name=$1 t=$SECONDS
  shift
  echo "=== $name"
  "$@"
  echo "=== $name: $((SECONDS - t)) s"
}
# Starts a step beside the others, in a process group of its own so that it can be stopped whole.
beside() {
  local name=$1
  shift
  echo "=== $name: started beside"
  began[$name]=$SECONDS
  set -m
  "$@" >"$logs/$name.log" 2>&1 &
  pids[$name]=$!
  set +m
}
# Waits for a step started beside, shows its log, and fails the run if it failed.
finish() {
  local name=$1 status=0
  wait "${pids[$name]}" || status=$?
  unset "pids[$name]"
  echo "=== $name"
  cat "$logs/$name.log"
  echo "=== $name: $((SECONDS - ${began[$name]})) s, status $status"
  return "$status"
}
compile() { nice -n 10 cmake --build "$@" -j "$jobs"; }
tests() { (cd "$1" && shift && ctest --output-on-failure -j "$jobs" --timeout 600 "$@"); }

step "dependencies" ./scripts/install-deps.sh
# The engine's folders include each other downwards only; a back-edge fails before any build.
step "layers" python3 scripts/check-layers.py

# CMake's default generator here and Ninja for the sanitized trees: the build must work in
# parallel with both, and a rule that two targets run at once shows only under one of them.
step "g++ configure" cmake -S . -B build -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release -DZORT_WERROR=ON
step "g++ build" compile build
beside "g++ tests" tests build
# The sources CMake chose for the tree just built are the ones the macOS check must cover.
beside "macOS compile" nice -n 10 ./scripts/check-macos.py --against build

# Unoptimised: the sanitized trees compile in half the time, and their tests wait far more
# than they compute. Line tables are all the reports need. The fuzzers keep their own
# optimisation. LeakSanitizer is part of AddressSanitizer on Linux.
# lld links the sanitized programs in a third of the time or less that the system's linker takes.
sanitized=(-G Ninja -DCMAKE_CXX_COMPILER=clang++ -DZORT_WERROR=ON -DCMAKE_BUILD_TYPE=Debug
  "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -gline-tables-only" -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld)
export UBSAN_OPTIONS=print_stacktrace=1
export LSAN_OPTIONS=suppressions=$PWD/tests/support/lsan.supp
step "clang++ configure (address, undefined)" cmake -S . -B build-asan "${sanitized[@]}" \
  -DZORT_SANITIZE=address,undefined -DZORT_FUZZ=ON
step "clang++ build (address, undefined)" compile build-asan
finish "g++ tests"

sanitized_tests() {
  tests build-asan -E '^QtDesktopTest[.]'
  # An opener still running when the window ends is left to run on purpose, so its process
  # object outlives the window: these tests run under the address checks without the leak check.
  LSAN_OPTIONS=detect_leaks=0 tests build-asan -R '^QtDesktopTest[.]'
}
beside "clang++ tests (address, undefined)" sanitized_tests
beside "fuzz smoke run" ./scripts/fuzz-smoke.sh build-asan
# The README's other command, on the optimised tree, now that its tests are done with it: a
# demo that no longer runs would otherwise go unnoticed.
beside "demo" ./scripts/demo.sh

step "clang++ configure (thread)" cmake -S . -B build-tsan "${sanitized[@]}" -DZORT_SANITIZE=thread -DZORT_WINDOW=OFF
step "clang++ build (thread)" compile build-tsan --target acquisition_tests
step "clang++ tests (thread)" build-tsan/tests/acquisition_tests

finish "clang++ tests (address, undefined)"
finish "fuzz smoke run"
finish "demo"
finish "macOS compile"
echo "=== all steps passed in $((SECONDS - started)) s"
