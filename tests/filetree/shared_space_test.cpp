// What deleting really gives back where files share blocks, on file systems the test makes:
// a clone frees only what was rewritten in it, its source frees everything once the clone is
// gone, and each count matches what the file system reports free afterwards.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "base/fd.hpp"
#include "filetree/space.hpp"
#include "support/fstools.hpp"
#include "support/loopvolume.hpp"

namespace zort {
namespace {

std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

void flush(const std::string& root) {
    Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    ASSERT_EQ(::syncfs(fd.get()), 0);
}

// The clone of `from` at `to` where the volume can, else a copy of its bytes; true when cloned.
bool cloneOrCopy(const std::string& from, const std::string& to) {
    Fd src(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    Fd dst(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!src.valid() || !dst.valid()) return false;
    if (::ioctl(dst.get(), FICLONE, src.get()) == 0) return true;
    test::writeFile(to, test::readFile(from));
    return false;
}

// Overwrites `bytes` at the start of `path` in place: the only blocks a clone then holds alone.
void rewriteStart(const std::string& path, size_t bytes) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    const std::string fresh = randomBytes(bytes, 99);
    ASSERT_EQ(::pwrite(fd.get(), fresh.data(), fresh.size(), 0), static_cast<ssize_t>(fresh.size()));
}

// The free space of the volume once it shows what was deleted. XFS frees the blocks of a deleted
// file in the background, after the flush has returned, so the look is repeated (for at most
// ten seconds) until it reaches `expected`.
long long freeOnceSettled(const test::LoopVolume& volume, long long before, long long expected, long long slack) {
    long long now = volume.freeBytes();
    for (int k = 0; k < 100 && std::llabs(now - before - expected) > slack; ++k) {
        ::usleep(100000);
        now = volume.freeBytes();
    }
    return now;
}

class SharedSpace : public ::testing::TestWithParam<const char*> {};

TEST_P(SharedSpace, CountsAndRemovalsMatchWhatTheVolumeGivesBack) {
    const std::string kind = GetParam();
    const bool shares = kind != "ext4";
    test::LoopVolume volume(kind, 320, "");
    ASSERT_EQ(volume.error(), "");
    const std::string root = volume.path(), source = root + "/source", clone = root + "/clone";
    constexpr int64_t MiB = 1 << 20;
    test::writeFile(source, randomBytes(24 * MiB, 1));
    ASSERT_NO_FATAL_FAILURE(flush(root));
    ASSERT_EQ(cloneOrCopy(source, clone), shares);
    ASSERT_NO_FATAL_FAILURE(rewriteStart(clone, 6 * MiB));
    ASSERT_NO_FATAL_FAILURE(flush(root));

    // The clone alone holds only what was rewritten; the source, while the clone stays, only
    // what the clone no longer shares on XFS, and nothing on Btrfs, where an extent goes only
    // once no file refers to any part of it.
    struct Expected {
        const char* name;
        std::string path;
        int64_t bytes;
        bool atLeast;
    };
    const Expected counts[] = {{"clone", clone, shares ? 6 * MiB : 24 * MiB, shares},
                               {"source", source, kind == "xfs" ? 6 * MiB : kind == "btrfs" ? 0 : 24 * MiB, shares}};
    for (const Expected& e : counts) {
        SCOPED_TRACE(e.name);
        SpaceCount count;
        ASSERT_TRUE(count.add(e.path));
        EXPECT_NEAR(static_cast<double>(count.total().bytes), static_cast<double>(e.bytes), 64 * 1024);
        EXPECT_EQ(count.total().atLeast, e.atLeast);
    }

    // Removed one after the other, each gives back what it said at the moment it went: the
    // source, once its clone is gone, holds all its blocks alone.
    for (const std::string& path : {clone, source}) {
        SCOPED_TRACE(path);
        SpaceCount count;
        ASSERT_TRUE(count.add(path));
        const long long before = volume.freeBytes();
        Freed freed;
        ASSERT_TRUE(removeTree(path, freed));
        ASSERT_NO_FATAL_FAILURE(flush(root));
        EXPECT_EQ(freed.bytes, count.total().bytes);
        const long long slack = std::max<long long>(freed.bytes / 20, MiB);
        const double gained = static_cast<double>(freeOnceSettled(volume, before, freed.bytes, slack) - before);
        const double tolerance = static_cast<double>(slack);
        EXPECT_NEAR(static_cast<double>(freed.bytes), gained, tolerance)
            << kind << ": printed " << freed.bytes << ", the volume gained " << gained;
        std::printf("%s: %s counted %lld, volume gained %.0f\n", kind.c_str(), path.c_str(),
                    static_cast<long long>(freed.bytes), gained);
    }
}

INSTANTIATE_TEST_SUITE_P(LoopVolumes, SharedSpace, ::testing::Values("xfs", "btrfs", "ext4"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace zort
