// Stable hashing of one large file (bench/filetree.sh makes one of 1 GiB).
#include <sys/stat.h>

#include "bench_support.hpp"
#include "filetree/hashing.hpp"

namespace {

// Times zort::regularHash on the file a variable names. One lstat before the timer supplies both
// the file state passed to the hash and the size behind the throughput figure; if it fails, the
// benchmark is skipped.
void hashLargeFile(benchmark::State& state) {
    const std::string file = zort::bench::fixture("ZORT_BENCH_LARGE_FILE");
    struct stat st;
    if (::lstat(file.c_str(), &st) != 0) {
        state.SkipWithError("cannot read the large file");
        return;
    }
    for (auto _ : state) {
        zort::bench::timeOnce(state, [&] {
            auto digest = zort::regularHash(file, st);
            // timeOnce takes an empty text as success.
            return digest ? std::string() : digest.error().text();
        });
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * st.st_size);
}
BENCHMARK(hashLargeFile)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
