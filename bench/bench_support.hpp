#pragma once
// What the file-tree benchmarks share: fixtures named by bench/filetree.sh through the
// environment, and a timer around the one call each repetition measures.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zort::bench {

/// The value of a variable the benchmark script sets; ends the program when it is missing.
inline std::string fixture(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) {
        std::fprintf(stderr, "%s is not set: run this through bench/filetree.sh <build-dir>\n", name);
        std::exit(2);
    }
    return v;
}

/// Times `work` alone and reports it as the iteration's time; `work` returns an error text or "".
template <class F>
void timeOnce(benchmark::State& state, F&& work) {
    ::sync();  // earlier repetitions' writes are not this one's cost
    auto t0 = std::chrono::steady_clock::now();
    std::string error = work();
    auto t1 = std::chrono::steady_clock::now();
    if (!error.empty()) state.SkipWithError(error.c_str());
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
}

}  // namespace zort::bench
