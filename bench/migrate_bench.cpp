// Migration of the user's documents (bench/filetree.sh and bench/clone.sh make 10,000
// documents, 1 GiB in all).
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "bench_support.hpp"
#include "filetree/migrate.hpp"

namespace {

void migrateDocuments(benchmark::State& state) {
    const std::string previous = zort::bench::fixture("ZORT_BENCH_PREVIOUS");
    const std::string build = zort::bench::fixture("ZORT_BENCH_PREVIOUS_BUILD");
    const std::string work = zort::bench::fixture("ZORT_BENCH_WORK");
    static int round = 0;  // one name per repetition, also when the copies are kept
    for (auto _ : state) {
        std::string staged = work + "/staged-" + std::to_string(round++);
        ::mkdir(staged.c_str(), 0700);
        zort::bench::timeOnce(state, [&] {
            auto st = zort::migrateDesktopDocuments(previous, staged, build);
            return st ? std::string() : st.error().text();
        });
        // bench/clone.sh measures the new space the copies take, so it keeps them.
        if (!std::getenv("ZORT_BENCH_KEEP")) std::filesystem::remove_all(staged);
    }
}
BENCHMARK(migrateDocuments)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
