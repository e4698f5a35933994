#include "acquisition/verify.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "base/fd.hpp"
#include "base/sha256.hpp"
#include "platform/readahead.hpp"

namespace zort {

namespace {

// Large enough that a read costs little next to hashing it, small enough to stay in cache.
constexpr size_t chunkSize = 1 << 20;

}  // namespace

size_t countProgress::Write(const void*, size_t len) {
    n += static_cast<int64_t>(len);
    if (report) report(n);
    return len;
}

bool digest(const std::string& path, journey& j, const Asset& asset) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode) || st.st_size != asset.Size) return false;

    // O_NOFOLLOW: a link swapped in after the status call is not followed either.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return false;
    platform::adviseSequential(fd.get());

    auto sha = Sha256::start();
    if (!sha) return false;

    j.line("Проверка SHA-256 на диске…");
    TimePoint start = j.now();
    countProgress counter{0, [&](int64_t done) { j.progress(lines::checking, done, asset.Size, 0, start, false); }};

    std::vector<unsigned char> chunk(chunkSize);
    for (;;) {
        ssize_t got = readRetrying(fd.get(), chunk.data(), chunk.size());
        if (got < 0) return false;
        if (got == 0) break;
        if (!sha->update(chunk.data(), static_cast<size_t>(got))) return false;
        counter.Write(chunk.data(), static_cast<size_t>(got));
        // A file that grew past its size is already refused: stop instead of chasing a
        // writer that may never stop.
        if (counter.n > asset.Size) return false;
    }
    if (counter.n != asset.Size) return false;

    auto hex = sha->finish();
    return hex && *hex == asset.SHA256;
}

}  // namespace zort
