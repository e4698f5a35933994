// Download and verification against what a user would run instead, on the same machine in
// the same run: the same loopback HTTPS server feeds both this engine and `curl`, and the same
// file is hashed by `digest` and by `openssl dgst`. bench/acquisition.sh prints the ratios.
//
// Peak memory is measured in a child process started from this program, so the server and
// the benchmark's own buffers do not count.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/download.hpp"
#include "acquisition/verify.hpp"
#include "support/content.hpp"
#include "support/https_server.hpp"
#include "support/settings.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace zort;
using Clock = std::chrono::steady_clock;

// Times the engine's download and verification against curl, sync and openssl, and its hash alone
// against openssl; times are set by hand, so cleaning and setup stay out of them. The benchmarks
// share one World, built on first use, which makes the 1 GiB source, hashes it and serves it under
// its digest. For peak memory this program starts itself again with a child flag, which main
// handles before the benchmark library sees the arguments.
constexpr int64_t GiB = 1LL << 30;
const std::string blobs = "/testing/releases/blobs/";

// Incompressible content, written fast enough that making it does not dominate the run.
void writeRandomFile(const std::string& path, int64_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // 131,072 words of 8 bytes make a 1 MiB block, so 1 GiB takes 1,024 writes.
    std::vector<uint64_t> block(1 << 17);
    // The shifts and xors below would keep a zero state at zero for ever, so the seed must not be
    // 0. Being fixed, it gives the same bytes, and so the same digest, in every run.
    uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (int64_t done = 0; done < size;) {
        for (auto& w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        // The last write is cut to what remains, so a size that is not a multiple of 1 MiB still
        // comes out exact.
        size_t n = static_cast<size_t>(std::min<int64_t>(size - done, static_cast<int64_t>(block.size() * 8)));
        if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) std::abort();
        done += static_cast<int64_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
}

struct Child {
    int status = -1;
    long maxRssKiB = 0;
    double seconds = 0;
};

// wait4 reports the usage of this one child, so an earlier, larger child cannot raise the figure.
// The time includes starting the process and its exit. The status is the raw wait status: 0 means
// a normal exit with code 0, while an exit with 127 reads as 32512.
Child runChild(const std::vector<std::string>& argv) {
    auto start = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        // Reached only when execv fails. _Exit skips the exit handlers and stream buffers copied
        // from the parent, which would otherwise run or print twice.
        std::_Exit(127);
    }
    Child c;
    rusage ru{};
    ::wait4(pid, &c.status, 0, &ru);
    c.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    c.maxRssKiB = ru.ru_maxrss;
    return c;
}

std::string self() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return std::string(buf, static_cast<size_t>(n));
}

// One server and the files it serves, made once for the whole run.
struct World {
    // Stays ahead of source, whose initializer uses it: members are initialized in the order of
    // declaration.
    test::TempDir dir;
    std::string source = dir / "source-1g";
    std::string sourceSha;
    std::unique_ptr<test::HttpsServer> server;
    Asset asset;

    World() {
        ::setenv("SSL_CERT_FILE", test::TestPki::get().caFile.c_str(), 1);
        writeRandomFile(source, GiB);
        sourceSha = test::sha256File(source);
        server = std::make_unique<test::HttpsServer>();
        asset = publish(source, sourceSha, GiB);
    }

    Asset publish(const std::string& file, const std::string& sha, int64_t size) {
        test::Answer a;
        a.file = file;
        // The digest in the path keeps the 1 GiB and 4 GiB files apart on the one server. The host
        // name in the URL reaches that server through the route in connectTo.
        server->answer(blobs + sha + ".zip", a);
        return Asset{"shell", "bench", "https://release.zort.test" + blobs + sha + ".zip", sha, "", size};
    }

    FetchOptions options() const {
        FetchOptions o;
        o.connectTo = {server->route()};
        return o;
    }

    static World& get() {
        static World w;
        return w;
    }
};

void clean(const std::string& cache) {
    // An emptied cache forces a full download, since fetchWithUI would otherwise return the
    // verified file at once. The sync keeps earlier writes from being flushed during the timed
    // part.
    std::string cmd = "rm -rf '" + cache + "' && mkdir -p '" + cache + "' && sync";
    if (std::system(cmd.c_str()) != 0) std::abort();
}

void BM_FetchWithUI_1GiB(benchmark::State& state) {
    World& w = World::get();
    const Asset& a = w.asset;
    std::string cache = w.dir / "cache";
    // A stream without a buffer drops what is written to it, so the journey's lines cost no
    // terminal output.
    std::ostream discard(nullptr);
    for (auto _ : state) {
        clean(cache);
        journey j(discard, false);
        auto start = Clock::now();
        auto r = fetchWithUI(cache, j, a, test::hosts(), w.options());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!r) state.SkipWithError(r.error().text().c_str());
    }
    state.SetBytesProcessed(state.iterations() * GiB);
}

void BM_CurlSyncOpensslDgst_1GiB(benchmark::State& state) {
    World& w = World::get();
    std::string out = w.dir / "cache/curl-out";
    // Mirrors the engine's steps: download, flush this one file, hash it. The && chain makes the
    // first failure the shell's exit status.
    std::string cmd = "curl -sS --fail --cacert '" + test::TestPki::get().caFile + "' --connect-to '" +
                      w.server->route() + "' -o '" + out + "' '" + w.asset.URL + "' && sync '" + out +
                      "' && openssl dgst -sha256 '" + out + "'";
    for (auto _ : state) {
        clean(w.dir / "cache");
        Child c = runChild({"/bin/sh", "-c", cmd});
        state.SetIterationTime(c.seconds);
        if (c.status != 0) state.SkipWithError("curl, sync or openssl failed");
    }
    state.SetBytesProcessed(state.iterations() * GiB);
}

void BM_Digest_1GiB(benchmark::State& state) {
    World& w = World::get();
    std::ostream discard(nullptr);
    for (auto _ : state) {
        journey j(discard, false);
        auto start = Clock::now();
        bool ok = digest(w.source, j, w.asset);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!ok) state.SkipWithError("digest refused the file");
    }
    state.SetBytesProcessed(state.iterations() * GiB);
}

void BM_OpensslDgst_1GiB(benchmark::State& state) {
    World& w = World::get();
    for (auto _ : state) {
        // execv does not search PATH, so the program needs its full path.
        Child c = runChild({"/usr/bin/openssl", "dgst", "-sha256", w.source});
        state.SetIterationTime(c.seconds);
        if (c.status != 0) state.SkipWithError("openssl failed");
    }
    state.SetBytesProcessed(state.iterations() * GiB);
}

// A 4 GiB component: downloaded in a child process, then verified in another; the counters
// are the children's peak resident sizes.
void BM_PeakMemory_4GiB(benchmark::State& state) {
    World& w = World::get();
    const int64_t size = 4 * GiB;
    std::string source = w.dir / "source-4g";
    // A sparse source costs no disk; the download still moves and writes every byte.
    int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, size) != 0) std::abort();
    ::close(fd);
    std::string sha = test::sha256File(source);
    Asset a = w.publish(source, sha, size);
    std::string cache = w.dir / "cache";
    for (auto _ : state) {
        clean(cache);
        // The order of these arguments is the order childFetch reads them in, and main checks
        // their count: program, flag and five values make 7.
        Child fetch = runChild({self(), "--child-fetch", cache, a.URL, sha, std::to_string(size), w.server->route()});
        // Depends on the fetch before it, which leaves the verified file in the cache under its
        // digest.
        Child verify = runChild({self(), "--child-digest", cache + "/" + sha, sha, std::to_string(size)});
        state.SetIterationTime(fetch.seconds + verify.seconds);
        if (fetch.status != 0 || verify.status != 0) state.SkipWithError("child failed");
        // Linux gives the peak in KiB: 20480 becomes 20 MiB.
        state.counters["fetch_peak_rss_MiB"] = static_cast<double>(fetch.maxRssKiB) / 1024.0;
        state.counters["digest_peak_rss_MiB"] = static_cast<double>(verify.maxRssKiB) / 1024.0;
        state.counters["fetch_s"] = fetch.seconds;
    }
    // Frees the 4 GiB the last download left in the cache.
    clean(cache);
    ::unlink(source.c_str());
}

BENCHMARK(BM_FetchWithUI_1GiB)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlSyncOpensslDgst_1GiB)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Digest_1GiB)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslDgst_1GiB)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakMemory_4GiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int childFetch(char** argv) {
    std::ostream discard(nullptr);
    journey j(discard, false);
    FetchOptions o;
    o.connectTo = {argv[5]};
    // main passes argv + 1, so argv[0] is the flag and the values start at argv[1].
    auto r = fetchWithUI(argv[1], j, Asset{"shell", "bench", argv[2], argv[3], "", std::stoll(argv[4])}, test::hosts(), o);
    if (!r) std::cerr << r.error().text() << "\n";
    return r ? 0 : 1;
}

int childDigest(char** argv) {
    std::ostream discard(nullptr);
    journey j(discard, false);
    // Hashing a local file needs no address, so the URL stays empty.
    return digest(argv[1], j, Asset{"model", "bench", "", argv[2], "", std::stoll(argv[3])}) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::strcmp(argv[1], "--child-fetch") == 0) return childFetch(argv + 1);
    if (argc == 5 && std::strcmp(argv[1], "--child-digest") == 0) return childDigest(argv + 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
