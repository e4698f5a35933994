/*
 * Checks file hashing, the inventory walk and the later recheck of documents against real files in
 * temporary folders. The regularHash tests compare digests with the system's sha256sum and alter
 * the source from inside the sink callback, so the change falls in the middle of a read. The
 * inventory tests build a root, walk it with or without a copy target, and look at the returned
 * map from relative path to a digest or "dir". The last test passes the stamps filled in by
 * inventory to documentsAsCopied, which must name the path that changed since. Many checks compare
 * the full error text, so rewording a message breaks them.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "filetree/hashing.hpp"
#include "support/fstools.hpp"
#include "support/tempdir.hpp"

namespace zort {
namespace {

using test::lstatOf;
using test::Umask;

// The digest as the system's own tool computes it.
std::string sha256sum(const std::string& path) {
    auto r = test::run({"sha256sum", path});
    EXPECT_EQ(r.status, 0) << r.err;
    // The tool prints the digest first and the file name after it; 64 hex digits are the 32 bytes
    // of a SHA-256. If the tool fails and prints nothing, this returns an empty string and does
    // not throw.
    return r.out.substr(0, 64);
}

// Repeatable filler from a linear congruential generator that wraps modulo 2^32. The top byte is
// used because the low bits of such a generator repeat after short periods. With seed 1 the first
// state is 1015568748, and shifting it right by 24 gives the byte 60.
std::string pattern(size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    uint32_t x = seed;
    for (auto& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// Opens without O_CREAT, so a wrong path fails instead of creating a new file. A failed ASSERT
// here returns from this helper alone; the calling test carries on.
void append(const std::string& path, const std::string& more) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
    ::close(fd);
}

class RegularHashTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // dir has to stay declared above this member: members are initialised in declaration order,
    // and this path is built from dir. The file itself is not created here.
    std::string file = dir / "doc.bin";
};

TEST_F(RegularHashTest, DigestsAgreeWithTheSystemTool) {
    // Sizes around the read chunk, and none.
    for (size_t size : {size_t{0}, size_t{3}, size_t{262143}, size_t{262144}, size_t{262145}, size_t{1048576 * 3 + 17}}) {
        SCOPED_TRACE(size);
        // Using the size as the seed gives the rounds different content as well as different
        // lengths. The largest size, 3145745, is twelve chunks of 262144 and a last one of 17
        // bytes.
        test::writeFile(file, pattern(size, static_cast<unsigned>(size)));
        auto digest = regularHash(file, lstatOf(file));
        EXPECT_TRUE(digest) << digest.error().text();
        // EXPECT does not leave the test, so the value is read only after checking that there is
        // one; the remaining sizes still run after a failure.
        if (digest) { EXPECT_EQ(*digest, sha256sum(file)); }
    }
    test::writeFile(file, "abc");
    // The well-known SHA-256 of "abc", so the result does not rest on the tool alone. The write
    // before it must also drop the megabytes left over from the loop.
    EXPECT_EQ(*regularHash(file, lstatOf(file)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(RegularHashTest, TheSinkGetsEveryByteInOrder) {
    // Not a multiple of the chunk: at 262144 bytes a read, this makes three full chunks and a last
    // one of 213571.
    std::string content = pattern(1000003);
    test::writeFile(file, content);
    std::string copied;
    size_t calls = 0;
    // An empty Status means success and lets the read go on.
    auto digest = regularHash(file, lstatOf(file), [&](const unsigned char* p, size_t n) -> Status {
        copied.append(reinterpret_cast<const char*>(p), n);
        ++calls;
        return {};
    });
    ASSERT_TRUE(digest);
    EXPECT_EQ(copied, content);
    EXPECT_GT(calls, 1u);  // streamed, not read whole
    EXPECT_EQ(*digest, sha256sum(file));
}

TEST_F(RegularHashTest, ASinkErrorStopsTheReadAndIsReturnedAsItIs) {
    test::writeFile(file, pattern(1000000));
    size_t calls = 0;
    auto digest = regularHash(file, lstatOf(file), [&](const unsigned char*, size_t) -> Status {
        ++calls;
        return Error::system(ENOSPC, "write copy: No space left on device");
    });
    ASSERT_FALSE(digest);
    // Both the error code and the text must come through unchanged, with no path or prefix added
    // by regularHash.
    EXPECT_TRUE(digest.error().is(ENOSPC));
    EXPECT_EQ(digest.error().text(), "write copy: No space left on device");
    // A million bytes take more than one read, so a single call shows that nothing was passed on
    // after the error.
    EXPECT_EQ(calls, 1u);
}

TEST_F(RegularHashTest, AFileChangedWhileItIsReadIsRefused) {
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"appended by this process", [&] { append(file, "more"); }},
        {"appended by another process",
         [&] { EXPECT_EQ(test::run({"sh", "-c", "printf more >> \"$0\"", file}).status, 0); }},
        {"truncated", [&] { ASSERT_EQ(::truncate(file.c_str(), 10), 0); }},
        {"rewritten in place, same length",
         [&] {
             // The inode and the length stay the same. Offset 600000 lies in the third chunk,
             // still unread when the sink first runs, so without a check the digest would mix old
             // and new content.
             int fd = ::open(file.c_str(), O_WRONLY);
             ASSERT_EQ(::pwrite(fd, "XXXX", 4, 600000), 4);
             // Two writes within one clock tick would look alike; make the change visible.
             struct timespec t[2] = {{0, UTIME_OMIT}, {12345, 678}};
             ::futimens(fd, t);
             ::close(fd);
         }},
        {"replaced by another file",
         [&] {
             // The rename gives the path another inode of the same length, while the open
             // descriptor can still read the old bytes to their end. The read alone therefore
             // shows nothing amiss.
             test::writeFile(dir / "other", pattern(1000000, 9));
             ASSERT_EQ(::rename((dir / "other").c_str(), file.c_str()), 0);
         }},
        {"replaced by a link to itself",
         [&] {
             // A check that followed the link would arrive at the same inode, size and
             // modification time. The path itself has to be examined to see that it is now a link.
             ASSERT_EQ(::rename(file.c_str(), (dir / "moved").c_str()), 0);
             ASSERT_EQ(::symlink("moved", file.c_str()), 0);
         }},
        {"removed", [&] { ASSERT_EQ(::unlink(file.c_str()), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(file.c_str());
        ::unlink((dir / "moved").c_str());
        // The link case leaves the path pointing at "moved", so both names are removed first.
        // Otherwise this write could go through the link and not make a new regular file.
        test::writeFile(file, pattern(1000000));
        bool changed = false;
        // The sink runs between two reads: the change lands in the middle of the hash.
        auto digest = regularHash(file, lstatOf(file), [&](const unsigned char*, size_t) -> Status {
            // The change is made on the first chunk and not repeated: a second unlink or rename
            // would fail its own assertion.
            if (!changed) c.change();
            changed = true;
            return {};
        });
        EXPECT_FALSE(digest);
        // The text is the same for all these changes; even a removed file is reported as changed
        // and not as missing.
        if (!digest) { EXPECT_EQ(digest.error().text(), "source changed while reading"); }
    }
}

TEST_F(RegularHashTest, AFileThatKeepsGrowingIsNotReadForever) {
    test::writeFile(file, pattern(300000));
    int64_t copied = 0;
    // A writer that adds more than every read takes: the read would never reach the end.
    auto digest = regularHash(file, lstatOf(file), [&](const unsigned char*, size_t n) -> Status {
        append(file, std::string(n + 1, 'g'));
        copied += static_cast<int64_t>(n);
        return {};
    });
    ASSERT_FALSE(digest);
    EXPECT_EQ(digest.error().text(), "source changed while reading");
    // With reads of 262144 bytes, the first stays below the listed 300000 and the second brings
    // the total to 524288, past that length. The bound of 562145 leaves room for one full read
    // beyond the listed length, but not for continued reading.
    EXPECT_LE(copied, 300000 + 262144 + 1);  // stopped at the first read past the listed length
}

TEST_F(RegularHashTest, AFileReplacedBeforeItIsOpenedIsRefused) {
    test::writeFile(file, "listed");
    // The stat from listing time is what the opened file is held against. The replacement below
    // has the same name, length and bytes, so comparing content would not reveal it.
    struct stat listed = lstatOf(file);

    // Deleted and written again under the same name: a new inode.
    ASSERT_EQ(::rename(file.c_str(), (dir / "kept").c_str()), 0);  // keeps the old inode in use
    test::writeFile(file, "listed");
    auto digest = regularHash(file, listed);
    ASSERT_FALSE(digest);
    EXPECT_EQ(digest.error().text(), "source changed before copy");

    // A link to some other file.
    ::unlink(file.c_str());
    test::writeFile(dir / "elsewhere", "listed");
    ASSERT_EQ(::symlink("elsewhere", file.c_str()), 0);
    digest = regularHash(file, listed);
    ASSERT_FALSE(digest);
    EXPECT_EQ(digest.error().text(), "source changed before copy");

    // A pipe: refused without waiting for a writer.
    ::unlink(file.c_str());
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // Here the stat describes the pipe itself, so it is refused for its type and not for a
    // mismatch. An ordinary blocking open for reading would wait for a writer and hang the test.
    digest = regularHash(file, lstatOf(file));
    ASSERT_FALSE(digest);
    EXPECT_EQ(digest.error().text(), "source changed before copy");

    // A folder listed as what it is.
    digest = regularHash(dir.path(), lstatOf(dir.path()));
    ASSERT_FALSE(digest);
    EXPECT_EQ(digest.error().text(), "source changed before copy");
}

TEST_F(RegularHashTest, AMissingFileGivesTheSystemError) {
    struct stat st {};
    // The zeroed stat describes no real file, yet the expected result is the system's ENOENT and
    // not a "changed" message.
    auto digest = regularHash(dir / "absent", st);
    ASSERT_FALSE(digest);
    EXPECT_TRUE(digest.error().is(ENOENT));
}

TEST(DocumentFoldersTest, ListsTheFiveFoldersInOrder) {
    // The order is part of the contract: inventory walks the folders in this order, which decides
    // the failure reported when several folders contain one.
    std::vector<std::string> names(documentFolders.begin(), documentFolders.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Workspaces", "System/Inbox", "System/Library/Files", "System/Library/Web",
                                               "System/mirno/data/notes"}));
}

class InventoryTest : public ::testing::Test {
protected:
    test::TempDir base;
    std::string root = base / "root";
    std::string copy = base / "copy";
    // copy is deliberately not created, so a test can tell whether inventory made it.
    void SetUp() override { test::makeDirs(root); }
};

TEST_F(InventoryTest, ARootWithoutDocumentFoldersListsNothing) {
    test::writeFile(root + "/Зорт.app/Contents/Info.plist", "app");
    test::writeFile(root + "/System/other/file", "not a document");
    // Absent document folders are no error; the result is a valid empty map. A file under System
    // but outside the listed folders does not count either.
    auto map = inventory(root, "");
    ASSERT_TRUE(map) << map.error().text();
    EXPECT_TRUE(map->empty());
}

TEST_F(InventoryTest, ListsEveryFolderAndFileOfTheDocumentFolders) {
    test::writeFile(root + "/Workspaces/Report/notes.txt", "notes");
    test::writeFile(root + "/Workspaces/top.md", "");
    test::makeDirs(root + "/Workspaces/Empty");
    test::makeDirs(root + "/System/Inbox");
    test::writeFile(root + "/System/Library/Web/page.html", "<p>");
    test::writeFile(root + "/System/Library/Other/ignored", "not listed");
    test::writeFile(root + "/System/mirno/data/notes/Заметка.txt", "привет");
    auto map = inventory(root, "");
    ASSERT_TRUE(map) << map.error().text();
    // An empty folder gets its own entry, while the absent System/Library/Files gets none. The
    // literal digest for top.md is the well-known SHA-256 of zero bytes. Whole maps are compared,
    // so an unexpected extra key fails as well.
    Inventory expected = {
        {"Workspaces", "dir"},
        {"Workspaces/Empty", "dir"},
        {"Workspaces/Report", "dir"},
        {"Workspaces/Report/notes.txt", sha256sum(root + "/Workspaces/Report/notes.txt")},
        {"Workspaces/top.md", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"System/Inbox", "dir"},
        {"System/Library/Web", "dir"},
        {"System/Library/Web/page.html", sha256sum(root + "/System/Library/Web/page.html")},
        {"System/mirno/data/notes", "dir"},
        {"System/mirno/data/notes/Заметка.txt", sha256sum(root + "/System/mirno/data/notes/Заметка.txt")},
    };
    EXPECT_EQ(*map, expected);
}

TEST_F(InventoryTest, LinksAndSpecialFilesAreRefused) {
    test::writeFile(base / "elsewhere/doc", "outside");
    ASSERT_EQ(::symlink((base / "elsewhere").c_str(), (root + "/Workspaces").c_str()), 0);
    auto map = inventory(root, copy);
    ASSERT_FALSE(map);
    EXPECT_EQ(map.error().text(), "linked or non-directory path: " + root + "/Workspaces");
    // The refusal has to come before the copy root is created, so a rejected tree leaves nothing
    // behind.
    EXPECT_FALSE(test::exists(copy));

    ::unlink((root + "/Workspaces").c_str());
    test::writeFile(root + "/Workspaces/a/doc", "inside");
    // A relative target is resolved from the link's own folder, so this one leads to
    // Workspaces/a/doc.
    ASSERT_EQ(::symlink("doc", (root + "/Workspaces/a/link").c_str()), 0);  // even one that stays inside
    map = inventory(root, "");
    ASSERT_FALSE(map);
    EXPECT_EQ(map.error().text(), "unsupported linked or special file: Workspaces/a/link");

    ::unlink((root + "/Workspaces/a/link").c_str());
    ASSERT_EQ(::mkfifo((root + "/Workspaces/a/pipe").c_str(), 0600), 0);
    map = inventory(root, "");
    ASSERT_FALSE(map);
    EXPECT_EQ(map.error().text(), "unsupported linked or special file: Workspaces/a/pipe");

    // A linked "System" is caught on the way to the folders below it.
    ::unlink((root + "/Workspaces/a/pipe").c_str());
    test::makeDirs(base / "sys/Inbox");
    // The target holds an Inbox, so following the link would find a valid document folder outside
    // the root. Workspaces is acceptable again by now, which lets the walk get as far as System.
    ASSERT_EQ(::symlink((base / "sys").c_str(), (root + "/System").c_str()), 0);
    map = inventory(root, "");
    ASSERT_FALSE(map);
    EXPECT_EQ(map.error().text(), "non-directory in path");
}

TEST_F(InventoryTest, TheWalkGoesInByteOrderEachFolderBeforeItsContents) {
    // Each of these would fail the walk; the first one met is the one reported.
    test::makeDirs(root + "/Workspaces");
    // The pipes are created out of sorted order, so a walk in creation order would not pass.
    auto fifo = [&](const std::string& rel) { ASSERT_EQ(::mkfifo((root + "/" + rel).c_str(), 0600), 0); };
    fifo("Workspaces/b");
    fifo("Workspaces/Я");  // a byte above every ASCII letter
    test::makeDirs(root + "/Workspaces/a");
    fifo("Workspaces/a/z");
    fifo("Workspaces/B");
    // Reads the error without checking for one, so at least one pipe must still be in the tree at
    // every call.
    auto failure = [&] { return inventory(root, "").error().text(); };
    EXPECT_EQ(failure(), "unsupported linked or special file: Workspaces/B");
    ::unlink((root + "/Workspaces/B").c_str());
    // The walk goes down into "a" before moving on to its sibling "b". In bytes, B is 0x42, a is
    // 0x61, b is 0x62 and Я starts with 0xD0; compared as signed chars, Я would wrongly come
    // first.
    EXPECT_EQ(failure(), "unsupported linked or special file: Workspaces/a/z");
    ::unlink((root + "/Workspaces/a/z").c_str());
    EXPECT_EQ(failure(), "unsupported linked or special file: Workspaces/b");
    ::unlink((root + "/Workspaces/b").c_str());
    EXPECT_EQ(failure(), "unsupported linked or special file: Workspaces/Я");
    // Folders are taken in the listed order too.
    test::makeDirs(root + "/System/Inbox");
    fifo("System/Inbox/p");
    // The pipe in System/Inbox is not reported, because Workspaces comes earlier in the folder
    // list and still has one.
    EXPECT_EQ(failure(), "unsupported linked or special file: Workspaces/Я");
}

TEST_F(InventoryTest, CopiesAreSeparateFilesWithOwnerOnlyModesWhateverTheUmask) {
    for (mode_t mask : {mode_t{077}, mode_t{0}}) {
        SCOPED_TRACE(mask);
        Umask m(mask);
        test::TempDir where;
        std::string r = where / "root", c = where / "copy";
        test::writeFile(r + "/Workspaces/tool.sh", "#!/bin/sh\n", 0755);
        test::writeFile(r + "/Workspaces/ro.txt", "read only", 0444);
        test::writeFile(r + "/Workspaces/plain.txt", "plain", 0666);
        test::writeFile(r + "/System/Library/Files/deep/doc", pattern(700000), 0640);
        auto map = inventory(r, c);
        EXPECT_TRUE(map) << map.error().text();
        // Skips the lookups that need a map but still lets the other umask have its round.
        if (!map) continue;
        struct Expect {
            const char* key;
            mode_t mode;
        };
        // The copy's mode comes from the source's owner-execute bit: 0755 becomes 0700, while
        // 0444, 0666 and 0640 all become 0600. Group and other bits are dropped, and a read-only
        // source gives a copy its owner can write.
        for (Expect e : {Expect{"Workspaces/tool.sh", 0700}, Expect{"Workspaces/ro.txt", 0600},
                         Expect{"Workspaces/plain.txt", 0600}, Expect{"System/Library/Files/deep/doc", 0600}}) {
            SCOPED_TRACE(e.key);
            struct stat src = lstatOf(r + "/" + e.key), dst = lstatOf(c + "/" + e.key);
            EXPECT_TRUE(S_ISREG(dst.st_mode));
            EXPECT_EQ(dst.st_mode & 07777, e.mode);
            // A different inode with a link count of one rules out a hard link, through which an
            // edit to one file would show up in the other.
            EXPECT_NE(src.st_ino, dst.st_ino);
            EXPECT_EQ(dst.st_nlink, 1u);
            EXPECT_EQ(test::readFile(c + "/" + e.key), test::readFile(r + "/" + e.key));
            // The listed digest is compared with the copy's bytes, which ties the hash to what was
            // actually written.
            EXPECT_EQ(map->at(e.key), sha256sum(c + "/" + e.key));
        }
        // Folders above a listed one are made for the copy but not listed.
        EXPECT_EQ(lstatOf(c + "/System/Library").st_mode & 07777, 0700u);
        EXPECT_EQ(map->count("System/Library"), 0u);
        EXPECT_EQ(map->at("System/Library/Files/deep"), "dir");
        // Neither mask touches the owner bits, so the expected mode works out to 0700 in both
        // rounds.
        EXPECT_EQ(lstatOf(c + "/System/Library/Files/deep").st_mode & 07777, 0700u & ~mask);
    }
}

TEST_F(InventoryTest, CopyingNeverReplacesWhatIsThere) {
    test::writeFile(root + "/Workspaces/Report/notes.txt", "mine");
    test::writeFile(copy + "/Workspaces/Report/notes.txt", "sample");
    test::makeDirs(copy + "/Workspaces", 0750);  // a real folder at a folder's key is fine
    auto map = inventory(root, copy);
    ASSERT_FALSE(map);
    EXPECT_TRUE(map.error().is(EEXIST));
    // rfind with position 0 tests for a prefix. The rest of the message is left open because it is
    // the system's own wording for the error.
    EXPECT_EQ(map.error().text().rfind("cannot create separate copy of Workspaces/Report/notes.txt: open " + copy +
                                           "/Workspaces/Report/notes.txt: ",
                                       0),
              0u)
        << map.error().text();
    EXPECT_EQ(test::readFile(copy + "/Workspaces/Report/notes.txt"), "sample");
    EXPECT_EQ(test::readFile(root + "/Workspaces/Report/notes.txt"), "mine");

    // A link where a copied folder should go is neither followed nor accepted.
    test::TempDir other;
    test::makeDirs(other / "target");
    test::makeDirs(other / "copy");
    // The target is a real, empty, writable folder, so following the link would succeed and put
    // files there. The check that it is still empty would expose that.
    ASSERT_EQ(::symlink((other / "target").c_str(), (other / "copy/Workspaces").c_str()), 0);
    map = inventory(root, other / "copy");
    ASSERT_FALSE(map);
    // The slash binds tighter than the plus, so the path is joined first and then appended to the
    // message.
    EXPECT_EQ(map.error().text(), "linked or non-directory path: " + other / "copy/Workspaces");
    EXPECT_TRUE(test::namesIn(other / "target").empty());
}

TEST_F(InventoryTest, ACopyIsNotLeftWithTheSourcesModeWhenTheSourceChanged) {
    test::writeFile(root + "/Workspaces/doc", pattern(1000000), 0755);
    bool appended = false;
    // The callback has to run after inventory has taken the source's stat; an append made earlier
    // would simply count as part of the file and go unnoticed.
    auto map = inventory(root, copy, [&](const std::string& key) {
        if (key == "Workspaces/doc" && !appended) append(root + "/Workspaces/doc", "x");
        appended = true;
    });
    ASSERT_FALSE(map);
    // inventory adds the relative key to the message that regularHash gives on its own.
    EXPECT_EQ(map.error().text(), "source changed while reading: Workspaces/doc");
    // The partial copy stays for the caller to discard, still private.
    EXPECT_EQ(lstatOf(copy + "/Workspaces/doc").st_mode & 07777, 0600u);
}

TEST_F(InventoryTest, DocumentsAsCopiedHoldsOnlyWhileNothingChanged) {
    struct Case {
        const char* what;
        // Takes the root as an argument because each case runs in its own temporary folder, which
        // does not exist yet when the table is built.
        std::function<void(const std::string& root)> change;
        std::string error;  // "" holds
    };
    const std::string notes = "Workspaces/Report/notes.txt";
    // Reading may move a file's access time, so that must not count as a change. Adding or
    // removing an entry also alters the parent folder's modification time, yet the expected error
    // names the entry and not the parent.
    const Case cases[] = {
        {"nothing", [](const std::string&) {}, ""},
        {"read again", [&](const std::string& r) { (void)test::readFile(r + "/" + notes); }, ""},
        {"saved with the same bytes",
         [&](const std::string& r) {
             // Only the modification time tells this save apart, to the nanosecond.
             struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
             ASSERT_EQ(::utimensat(AT_FDCWD, (r + "/" + notes).c_str(), times, 0), 0);
         },
         "changed during update: " + notes},
        {"appended to", [&](const std::string& r) { append(r + "/" + notes, "x"); }, "changed during update: " + notes},
        {"replaced, same length and time",
         [&](const std::string& r) {
             const std::string path = r + "/" + notes;
             struct stat before = lstatOf(path);
             // "NOTES" has the same five bytes of length as "notes", and the old times are put on
             // it before the rename. Size and modification time therefore match, and a check of
             // those two alone would miss the swap.
             test::writeFile(path + ".new", "NOTES");
             struct timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, (path + ".new").c_str(), times, 0), 0);
             ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
         },
         "changed during update: " + notes},
        {"removed", [&](const std::string& r) { ::unlink((r + "/" + notes).c_str()); }, "changed during update: " + notes},
        {"a document added", [](const std::string& r) { test::writeFile(r + "/Workspaces/Встреча 10:30.txt", "new"); },
         "changed during update: Workspaces/Встреча 10:30.txt"},
        {"a folder added", [](const std::string& r) { test::makeDirs(r + "/Workspaces/New"); },
         "changed during update: Workspaces/New"},
        {"a document folder appeared", [](const std::string& r) { test::makeDirs(r + "/System/Inbox"); },
         "changed during update: System/Inbox"},
        {"a folder replaced by a link to its copy",
         [](const std::string& r) {
             // The folder moves to the root, outside the document folders, so its new place is not
             // reported. Through the link the same files with the same inodes are still reachable;
             // the link itself has to be noticed.
             ASSERT_EQ(::rename((r + "/Workspaces/Report").c_str(), (r + "/Report").c_str()), 0);
             ASSERT_EQ(::symlink((r + "/Report").c_str(), (r + "/Workspaces/Report").c_str()), 0);
         },
         "changed during update: Workspaces/Report"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir where;
        const std::string r = where / "root";
        test::writeFile(r + "/" + notes, "notes");
        test::writeFile(r + "/Workspaces/a.txt", "a");
        test::writeFile(r + "/System/Library/Web/page.html", "<p>");
        DocumentStamps stamps;
        auto map = inventory(r, where / "copy", {}, &stamps);
        ASSERT_TRUE(map) << map.error().text();
        // Folders are stamped as well as files, one stamp for each map entry.
        EXPECT_EQ(stamps.size(), map->size());
        // The change is made after the copy has finished and before the recheck, the interval that
        // documentsAsCopied is there to cover.
        c.change(r);
        Status st = documentsAsCopied(r, stamps);
        if (c.error.empty()) {
            EXPECT_TRUE(st) << st.error().text();
        } else {
            ASSERT_FALSE(st);
            EXPECT_EQ(st.error().text(), c.error);
        }
    }
}

}  // namespace
}  // namespace zort
