// Extraction of a component archive (bench/filetree.sh makes one of 10,000 entries).
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "bench_support.hpp"
#include "product/journal.hpp"
#include "filetree/extract.hpp"

namespace {

// Times zort::unpack alone: making the destination folder and removing it stay outside the timer,
// and the journey writes to memory.
void unpackArchive(benchmark::State& state) {
    const std::string archive = zort::bench::fixture("ZORT_BENCH_ARCHIVE");
    const std::string work = zort::bench::fixture("ZORT_BENCH_WORK");
    // Starts at 0 again in each repetition, so the name unpacked-0 returns; the removal after the
    // timer leaves it free for the next.
    int round = 0;
    for (auto _ : state) {
        std::string dest = work + "/unpacked-" + std::to_string(round++);
        ::mkdir(dest.c_str(), 0755);
        std::ostringstream out;
        zort::journey j(out, false);
        zort::bench::timeOnce(state, [&] {
            auto st = zort::unpack(archive, dest, j);
            return st ? std::string() : st.error().text();
        });
        std::filesystem::remove_all(dest);
    }
}
BENCHMARK(unpackArchive)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
