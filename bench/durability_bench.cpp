// What making a staged installation durable costs before the switch: the migration of 10,000
// documents (1 GiB) into a staging tree, then one flush of the volume (what the install does on
// Linux), against a flush of every file and folder one by one (what a system without a volume
// flush must do). Prints the three times and the ratios to the migration.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "base/fd.hpp"
#include "filetree/migrate.hpp"
#include "platform/durability.hpp"
#include "support/installs.hpp"
#include "support/tempdir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void fsyncEach(const std::string& root) {
    for (auto& e : std::filesystem::recursive_directory_iterator(root)) {
        zort::Fd fd(::open(e.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.valid()) ::fsync(fd.get());
    }
    zort::Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY));
    ::fsync(fd.get());
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
    const size_t size = (size_t{1} << 30) / static_cast<size_t>(files);
    zort::test::TempDir dir;
    const std::string previous = dir / "previous";
    const std::string identity = R"({"build":"previous"})";
    const std::string build = zort::test::makeInstall(previous, identity);
    std::mt19937_64 rng(1);
    std::string block(size, '\0');
    for (int i = 0; i < files; ++i) {
        for (size_t k = 0; k + 8 <= size; k += 8) {
            uint64_t v = rng();
            std::memcpy(&block[k], &v, 8);
        }
        zort::test::writeFile(previous + "/Workspaces/p" + std::to_string(i % 100) + "/doc" + std::to_string(i), block);
    }
    ::sync();
    std::printf("documents: %d files, %zu bytes each\n", files, size);

    double migrate = 0, volume = 0, each = 0;
    for (int round = 0; round < 2; ++round) {
        const std::string staging = dir / ("stage" + std::to_string(round));
        std::filesystem::create_directories(staging);
        ::sync();
        auto t = Clock::now();
        auto r = zort::migrateDesktopDocuments(previous, staging, build);
        double m = since(t);
        if (!r) {
            std::fprintf(stderr, "migration failed: %s\n", r.error().text().c_str());
            return 1;
        }
        migrate += m;
        t = Clock::now();
        if (round == 0) {
            if (!zort::platform::flushVolume(staging)) return 1;
            volume = since(t);
        } else {
            fsyncEach(staging);
            each = since(t);
        }
    }
    migrate /= 2;
    std::printf("migration:                 %.2f s\n", migrate);
    std::printf("one volume flush (syncfs): %.2f s  (+%.0f%% of the migration)\n", volume, 100 * volume / migrate);
    std::printf("a flush per file:          %.2f s  (+%.0f%% of the migration)\n", each, 100 * each / migrate);
    return 0;
}
