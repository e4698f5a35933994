// Document copies as clones where the volume can share blocks, on file systems the test makes
// itself: XFS with reflink shares, ext4 copies; the migration's proofs hold on both.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>

#include "filetree/migrate.hpp"
#include "support/fstools.hpp"
#include "support/installs.hpp"
#include "support/loopvolume.hpp"
#include "support/tempdir.hpp"

namespace zort {
namespace {

using test::readFile;
using test::writeFile;

// A source document: its path below the installation, its size, and the permissions it has before
// the migration. The copy's permissions are derived from these, not taken over.
struct Document {
    std::string key;
    size_t size;
    unsigned mode;
};

// The sizes cover an empty file, files smaller than a block, whole MiB, and 17 bytes over 4 MiB;
// the modes include a read-only and an executable file.
const std::vector<Document> documents = {
    {"Workspaces/Report/data.bin", 8u << 20, 0644},   {"Workspaces/Report/notes.txt", 3000, 0600},
    {"Workspaces/Пустой", 0, 0644},                   {"System/Inbox/2024/scan.pdf", 12u << 20, 0644},
    {"System/Library/Files/tools/run.sh", 40, 0755},  {"System/Library/Web/archive.warc", (4u << 20) + 17, 0444},
    {"System/mirno/data/notes/n1.md", 200000, 0600},  {"System/mirno/data/notes/n2.md", 9u << 20, 0600},
};

// The same seed gives the same bytes on every run, so a failure can be repeated.
std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

class CloneTest : public ::testing::Test {
protected:
    const std::string identity = R"({"build":"previous"})";
    // A build is identified by the hash of its identity file. Members are initialized in
    // declaration order, so `identity` must stay above this line.
    const std::string build = test::sha256Hex(identity);
    std::string previous, staged;
    long long documentBytes = 0;

    // Puts the source and the staging folder on one volume, because blocks cannot be shared
    // between file systems. It adds to `documentBytes` without resetting it.
    void lay(const std::string& volume) {
        previous = volume + "/previous";
        staged = volume + "/staged";
        test::makeInstall(previous, identity);
        test::makeDirs(staged, 0700);
        unsigned seed = 1;
        for (const auto& d : documents) {
            writeFile(previous + "/" + d.key, randomBytes(d.size, seed++), d.mode);
            documentBytes += static_cast<long long>(d.size);
        }
        ::sync();  // delayed allocation settles before free space is read
    }
};

TEST_F(CloneTest, CopiesShareBlocksWhereTheVolumeCanAndAreProvenEitherWay) {
    struct Case {
        const char* kind;
        bool shares;
    };
    for (const Case& c : {Case{"xfs", true}, Case{"ext4", false}}) {
        SCOPED_TRACE(c.kind);
        test::LoopVolume volume(c.kind, 320);
        ASSERT_EQ(volume.error(), "");
        // Without this reset the second volume would count the documents twice, and the ext4 check
        // would demand double the space.
        documentBytes = 0;
        lay(volume.path());

        const long long before = volume.freeBytes();
        auto migrated = migrateDesktopDocuments(previous, staged, build);
        ASSERT_TRUE(migrated) << migrated.error().text();
        ::sync();
        const long long used = before - volume.freeBytes();

        for (const auto& d : documents) {
            SCOPED_TRACE(d.key);
            const std::string copy = staged + "/" + d.key, source = previous + "/" + d.key;
            EXPECT_EQ(readFile(copy), readFile(source));
            struct stat cs = test::lstatOf(copy), ss = test::lstatOf(source);
            EXPECT_NE(cs.st_ino, ss.st_ino);
            EXPECT_EQ(cs.st_nlink, 1u);
            // Only the owner's execute bit survives: 0755 becomes 0700, while 0644 and the
            // read-only 0444 both become 0600.
            EXPECT_EQ(cs.st_mode & 07777, (d.mode & 0100) ? 0700u : 0600u);
            EXPECT_EQ(ss.st_mode & 07777, d.mode) << "the source is only read";
            const long long shared = test::sharedBytes(copy);
            if (c.shares) {
                // Sharing goes by whole 4 KiB blocks: 3,000 bytes count as 4,096, 4,194,321 as
                // 4,198,400, and an empty file as 0.
                EXPECT_EQ(shared, static_cast<long long>((d.size + 4095) / 4096 * 4096));
            } else {
                EXPECT_EQ(shared, 0);
            }
        }
        if (c.shares) {
            // The documents come to 34,806,065 bytes, so the clones may use less than 348,060
            // bytes of new space, which leaves room for metadata only.
            EXPECT_LT(used, documentBytes / 100) << "new space for " << documentBytes << " bytes of documents";
        } else {
            EXPECT_GE(used, documentBytes) << "a real copy on ext4";
        }
    }
}

TEST_F(CloneTest, SourceChangedBetweenCloneAndHashFails) {
    test::LoopVolume volume("xfs", 320);
    ASSERT_EQ(volume.error(), "");
    lay(volume.path());
    const std::string key = "System/Inbox/2024/scan.pdf";
    bool changed = false;
    MigrationProbe probe;
    // After the clone and the first chunk hashed: one byte rewritten in place, length kept.
    probe.whileCopying = [&](const std::string& k) {
        // The probe is called for other documents too, so it waits for the chosen one and acts
        // only once.
        if (k != key || changed) return;
        int fd = ::open((previous + "/" + key).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "!", 1, 5u << 20), 1);
        ::close(fd);
        changed = true;
    };
    auto migrated = migrateDesktopDocuments(previous, staged, build, probe);
    // A fatal assertion inside the lambda leaves only the lambda, so this check is what stops the
    // test if the rewrite did not happen.
    ASSERT_TRUE(changed);
    ASSERT_FALSE(migrated);
    EXPECT_EQ(migrated.error().text(), "source changed while reading: " + key);
    // Rewriting one byte separates only the blocks written to, so a clone still shares the rest.
    EXPECT_GT(test::sharedBytes(staged + "/" + key), 0) << "the copy was a clone";
}

}  // namespace
}  // namespace zort
