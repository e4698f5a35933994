/*
 * Checks how much disk space SpaceCount promises for a set of items and how much removeTree then
 * reports as given back, on real files in a temporary folder. The fixture builds hard links across
 * three folders, so a file's blocks come free only when its last link goes. The counting tests add
 * items and compare bytes per item and in total; the removal tests delete the same items and hold
 * the reported bytes against that count. The others cover symbolic links, read-only folders, a
 * removal stopped half way and a missing item, checking each time what is left on disk.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "filetree/space.hpp"
#include "support/fstools.hpp"
#include "support/immutable.hpp"
#include "support/tempdir.hpp"

namespace zort {
namespace {

using test::exists;
using test::writeFile;

// The space a path occupies, not its length: Linux gives st_blocks in units of 512 bytes whatever
// the block size of the file system. A one-byte file stored in a 4096-byte block has st_blocks 8,
// which gives 4096.
int64_t blocksOf(const std::string& path) { return static_cast<int64_t>(test::lstatOf(path).st_blocks) * 512; }

// The link counts after SetUp decide every expected number: shared has three links (cache, backup,
// kept), pair has two (cache, backup) and notes.txt has one. Removing the backup alone therefore
// frees notes.txt and the folders, but neither of the linked files.
class SpaceTest : public ::testing::Test {
protected:
    test::TempDir d;
    std::string cache, backup, kept;
    void SetUp() override {
        // A model linked from the cache into a backup and into a folder that stays, and one
        // linked from the cache into the backup only.
        cache = d / "cache";
        backup = d / "backup";
        kept = d / "kept";
        // The three files differ in size, so a count that takes in the wrong one shows up as a
        // different number of bytes.
        writeFile(cache + "/shared", std::string(300000, 's'));
        writeFile(cache + "/pair", std::string(200000, 'p'));
        writeFile(backup + "/Workspaces/notes.txt", std::string(50000, 'n'));
        test::makeDirs(backup + "/models");
        test::makeDirs(kept);
        ASSERT_EQ(::link((cache + "/shared").c_str(), (backup + "/models/shared").c_str()), 0);
        ASSERT_EQ(::link((cache + "/shared").c_str(), (kept + "/shared").c_str()), 0);
        ASSERT_EQ(::link((cache + "/pair").c_str(), (backup + "/models/pair").c_str()), 0);
    }
    // The blocks of the backup's own three folders, which a count includes next to the files. It
    // reads them from disk, so it has to be called before the tree is removed, and a folder added
    // by a test must be counted separately.
    int64_t folders(const std::string& root) {
        return blocksOf(root) + blocksOf(root + "/Workspaces") + blocksOf(root + "/models");
    }
};

// Each case adds its items to one SpaceCount and compares the bytes credited to every item. A file
// with links in two items is credited to the item where it was met first, and to none while a link
// remains outside the set.
TEST_F(SpaceTest, AFileCountsOnceAndOnlyWhenAllItsLinksAreInTheSet) {
    struct Case {
        const char* name;
        std::vector<std::string> items;
        // Expected bytes, in the order of items.
        std::vector<int64_t> each;
    };
    const int64_t pair = blocksOf(cache + "/pair"), notes = blocksOf(backup + "/Workspaces/notes.txt");
    const std::vector<Case> cases = {
        // The pair's second link is in the backup, outside the set.
        {"cache file alone", {cache + "/pair"}, {0}},
        {"cache file and the backup that links it", {cache + "/pair", backup}, {pair, notes + folders(backup)}},
        // Met first in the backup: counted there, once.
        {"backup first", {backup, cache + "/pair"}, {pair + notes + folders(backup), 0}},
        // The shared model keeps a link in the folder that stays.
        {"shared model", {cache + "/shared", backup}, {0, notes + folders(backup)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpaceCount count;
        int64_t sum = 0;
        // All items go in before any result is read, because a later item can change an earlier
        // one: pair alone counts 0, but once the backup with its second link is added, the first
        // item counts all of pair's blocks.
        for (const auto& item : c.items) ASSERT_TRUE(count.add(item));
        for (size_t k = 0; k < c.each.size(); ++k) {
            EXPECT_EQ(count.item(k).bytes, c.each[k]) << k;
            sum += c.each[k];
        }
        EXPECT_EQ(count.total().bytes, sum);
        EXPECT_FALSE(count.total().atLeast) << "nothing here shares blocks";
    }
}

// The two removals reach the counted total together, though the first gives back nothing: pair's
// blocks come free only when the backup, holding its last link, goes too.
TEST_F(SpaceTest, RemovalGivesBackWhatTheCountPromised) {
    SpaceCount count;
    ASSERT_TRUE(count.add(cache + "/pair"));
    ASSERT_TRUE(count.add(backup));
    // One Freed is passed to both removals and adds up across them, so its final value can be
    // compared with the total of the whole set.
    Freed freed;
    auto first = removeTree(cache + "/pair", freed);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(freed.bytes, 0) << "the backup still links it";
    auto second = removeTree(backup, freed);
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_EQ(freed.bytes, count.total().bytes);
    EXPECT_FALSE(exists(backup));
    EXPECT_TRUE(exists(cache + "/shared"));
    // Three links less the one in the backup leaves two, in the cache and in kept.
    EXPECT_EQ(test::lstatOf(kept + "/shared").st_nlink, 2u);
}

TEST_F(SpaceTest, RemovalNeverFollowsALink) {
    Freed ignored;
    // Links to a folder and to a file that stay: removed as links, their targets untouched.
    ASSERT_EQ(::symlink(kept.c_str(), (backup + "/Workspaces/elsewhere").c_str()), 0);
    // Following this link would delete kept/shared, and following the one above would empty kept;
    // the list of names below would show either.
    ASSERT_EQ(::symlink((kept + "/shared").c_str(), (backup + "/models/link").c_str()), 0);
    ASSERT_TRUE(removeTree(backup, ignored));
    EXPECT_FALSE(exists(backup));
    EXPECT_EQ(test::namesIn(kept), std::set<std::string>{"shared"});

    // A link in place of the item itself is removed as a link too.
    const std::string item = d / "item";
    ASSERT_EQ(::symlink(kept.c_str(), item.c_str()), 0);
    ASSERT_TRUE(removeTree(item, ignored));
    EXPECT_FALSE(exists(item));
    EXPECT_TRUE(exists(kept + "/shared"));
}

TEST_F(SpaceTest, ReadOnlyFoldersOfTheUserGoWithTheirItem) {
    // Mode 0500 has no write bit, so even the owner cannot unlink notes.txt until the folder's
    // mode is changed.
    ASSERT_EQ(::chmod((backup + "/Workspaces").c_str(), 0500), 0);
    Freed ignored;
    if (::geteuid() != 0) {
        auto r = removeTree(backup, ignored);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_FALSE(exists(backup));
        return;
    }
    // Root may remove from any folder: the removal runs as the tree's owner, who may not.
    const uid_t owner = 65534;
    // The temporary folder itself is handed over as well, since removing backup takes write
    // permission in its parent. Ownership belongs to the file and not to the name, so shared and
    // pair change owner under their cache names too.
    for (const std::string& p : {d.path(), backup, backup + "/Workspaces", backup + "/Workspaces/notes.txt",
                                 backup + "/models", backup + "/models/shared", backup + "/models/pair"})
        ASSERT_EQ(::lchown(p.c_str(), owner, owner), 0) << p;
    // A child does the removal because a root process that calls setuid cannot return to root; the
    // parent keeps its rights for the rest of the test.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group goes first: after setuid the process would no longer have the right to change
        // it. Exit code 3 tells a failed switch from a failed removal, which is 1.
        if (::setgid(owner) != 0 || ::setuid(owner) != 0) _exit(3);
        // _exit ends the child without running destructors or exit handlers, so the fixture's
        // folder and the test framework stay with the parent.
        _exit(removeTree(backup, ignored) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(exists(backup));
}

TEST_F(SpaceTest, FailurePartWayStopsAndLeavesTheRestAsItWas) {
    const std::string locked = backup + "/Workspaces/locked";
    writeFile(locked + "/inner.txt", "x");
    // The flag stops root as well, which permission bits would not, so the removal fails under any
    // user. It can only be set once the file has been written.
    test::Immutable refuse(locked + "/inner.txt");
    ASSERT_TRUE(refuse.ok()) << "the test folder's file system must support the immutable flag (ext4 does)";
    const int64_t cannotGo = blocksOf(locked + "/inner.txt") + blocksOf(locked) + folders(backup);
    SpaceCount count;
    ASSERT_TRUE(count.add(backup));
    Freed freed;
    auto r = removeTree(backup, freed);
    ASSERT_FALSE(r);
    // An immutable file answers EPERM, while a missing write permission would give EACCES, so this
    // also shows which obstacle was hit.
    EXPECT_TRUE(r.error().is(EPERM)) << r.error().text();
    // What went before the stop is told, never more than the rest of the item holds.
    EXPECT_LE(freed.bytes, count.total().bytes - cannotGo);
    // The message names the entry that refused, deep in the tree, and not the item passed to
    // removeTree.
    EXPECT_EQ(r.error().text(), "unlinkat " + locked + "/inner.txt: Operation not permitted");
    EXPECT_TRUE(exists(locked + "/inner.txt"));
    EXPECT_TRUE(exists(locked)) << "a folder is removed only after everything in it";
    EXPECT_TRUE(exists(backup));
    EXPECT_EQ(test::readFile(cache + "/pair"), std::string(200000, 'p')) << "nothing outside the item is touched";
}

TEST_F(SpaceTest, MissingItemIsReportedWithItsPath) {
    SpaceCount count;
    auto added = count.add(d / "absent");
    ASSERT_FALSE(added);
    EXPECT_TRUE(added.error().is(ENOENT));
    EXPECT_EQ(added.error().text(), "lstat " + (d / "absent") + ": No such file or directory");
    Freed freed;
    auto removed = removeTree(d / "absent", freed);
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().is(ENOENT));
}

}  // namespace
}  // namespace zort
