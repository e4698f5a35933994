/*
 * Builds small zip archives and unpacks them into a staging folder, then checks the resulting
 * files, modes, links, error texts and progress lines. The fixture keeps the destination alone
 * inside a parent folder and the archive in a separate one, so a stray write shows up in the
 * parent's listing. The tests cover modes by host system, refused names, links held back until the
 * files are written, damaged archives, and how often the progress line appears. The clock is
 * supplied by the test, so no test has to wait for real time.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/format.hpp"
#include "filetree/extract.hpp"
#include "product/journal.hpp"
#include "support/fstools.hpp"
#include "support/tempdir.hpp"
#include "support/zipbuilder.hpp"

namespace zort {
namespace {

using test::linkText;
using test::lstatOf;
using test::namesIn;
using test::Umask;
using test::ZipBuilder;
using namespace std::chrono_literals;

// A staging folder "dest" inside a parent of its own, so that anything written beside it shows.
class UnpackTest : public ::testing::Test {
protected:
    void SetUp() override { test::makeDirs(dest); }

    // Overwrites the same archive file on every call but unpacks into the same destination, so a
    // test that calls it repeatedly sees what earlier calls left there.
    Status unpackBuilt(const ZipBuilder& b) {
        b.write(archive);
        return unpack(archive, dest, j);
    }
    // Everything outside the destination is just as the test made it.
    void expectNothingOutside() { EXPECT_EQ(namesIn(parent.path()), (std::set<std::string>{"dest"})); }

    test::TempDir parent;
    // The archive lives here and not in `parent`, whose listing must contain only the destination.
    test::TempDir scratch;
    // Uses `parent`, and `archive` uses `scratch`, so both temporary folders must be declared
    // first.
    std::string dest = parent / "dest";
    std::string archive = scratch / "package.zip";
    std::ostringstream out;
    TimePoint clock = TimePoint{} + 1h;
    // Reads the fixture's clock at each call, so time stands still unless a test moves it.
    journey j{out, false, [this] { return clock; }};
};

TEST_F(UnpackTest, ModesFollowTheHostSystemOfEachEntry) {
    // A zero umask lets the unpacked modes show unmasked.
    Umask none(0);
    struct Case {
        const char* name;
        uint8_t system;
        // For Unix and Mac hosts the mode sits in the upper 16 bits; for DOS-like hosts the low
        // bits count, 0x01 for read-only and 0x10 for a directory.
        uint32_t attributes;
        char kind;  // 'f' file, 'd' directory
        mode_t permissions;
    };
    // Setuid, setgid and sticky bits are dropped, so 04755 gives 0755 and 03775 gives 0775. A FIFO
    // entry becomes a plain file, and directories get 0755 whatever mode they record. DOS-like
    // files get 0666, or 0444 when read-only, and a system with no known rule gives 0.
    const Case cases[] = {
        {"unix-exec", test::hostUnix, 0100755u << 16, 'f', 0755},
        {"unix-plain", test::hostUnix, 0100640u << 16, 'f', 0640},
        {"unix-setuid", test::hostUnix, 0104755u << 16, 'f', 0755},
        {"unix-setgid-sticky", test::hostUnix, 0103775u << 16, 'f', 0775},
        {"unix-fifo", test::hostUnix, 0010644u << 16, 'f', 0644},
        {"unix-no-mode", test::hostUnix, 0, 'f', 0},
        {"unix-dir", test::hostUnix, 0040700u << 16, 'd', 0755},
        {"mac-file", test::hostMac, 0100600u << 16, 'f', 0600},
        {"mac-dir", test::hostMac, 0040555u << 16, 'd', 0755},
        {"dos-file", test::hostDos, 0x20, 'f', 0666},
        {"dos-readonly", test::hostDos, 0x21, 'f', 0444},
        {"dos-dir", test::hostDos, 0x10, 'd', 0755},
        {"ntfs-file", test::hostNtfs, 0x00, 'f', 0666},
        {"ntfs-readonly", test::hostNtfs, 0x01, 'f', 0444},
        {"ntfs-dir", test::hostNtfs, 0x30, 'd', 0755},
        {"ntfs-as-numbered-in-the-format", test::hostNtfsTable, 0x01, 'f', 0444},
        {"vfat-readonly", test::hostVfat, 0x01, 'f', 0444},
        {"vfat-dir", test::hostVfat, 0x10, 'd', 0755},
        // Unix-style bits from a system that does not use them mean nothing.
        {"amiga-file", test::hostAmiga, 0100755u << 16, 'f', 0},
        {"amiga-dir-bits", test::hostAmiga, 0x10 | (0040755u << 16), 'f', 0},
    };
    ZipBuilder b;
    // The directory names have no trailing slash here, so only the attributes can mark them as
    // directories.
    for (const Case& c : cases) b.entry({c.name, c.kind == 'f' ? "data" : "", c.system, c.attributes, true});
    ASSERT_TRUE(unpackBuilt(b)) << out.str();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat st = lstatOf(dest + "/" + c.name);
        if (c.kind == 'd') {
            EXPECT_TRUE(S_ISDIR(st.st_mode));
        } else {
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(test::readFile(dest + "/" + c.name).size(), 4u);
        }
        EXPECT_EQ(st.st_mode & 07777, c.permissions);
    }
}

// The slash wins over attributes that describe a regular file (0100644), a DOS file without the
// directory bit, or nothing at all.
TEST_F(UnpackTest, TrailingSlashMakesADirectoryWhateverTheAttributesSay) {
    Umask usual(022);
    ZipBuilder b;
    b.entry({"Зорт.app/Contents/", "", test::hostUnix, 0100644u << 16, false});
    b.entry({"dos/", "", test::hostDos, 0x20, false});
    b.entry({"other/", "", test::hostAmiga, 0, false});
    ASSERT_TRUE(unpackBuilt(b));
    // The first path has no entry of its own; it is created as the parent of the second.
    for (const char* d : {"Зорт.app", "Зорт.app/Contents", "dos", "other"}) {
        struct stat st = lstatOf(dest + "/" + d);
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << d;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << d;
    }
}

// With a umask of 027 the recorded 0777 ends as 0750. Folders created only because a file needs
// them are masked in the same way.
TEST_F(UnpackTest, FileModesAreSubjectToTheUmask) {
    Umask usual(027);
    ASSERT_TRUE(unpackBuilt(ZipBuilder().file("bin/tool", "#!/bin/sh\n", 0777).file("nested/deep/f", "x")));
    EXPECT_EQ(lstatOf(dest + "/bin/tool").st_mode & 07777, 0750u);
    EXPECT_EQ(lstatOf(dest + "/nested/deep").st_mode & 07777, 0750u);
    EXPECT_EQ(test::readFile(dest + "/bin/tool"), "#!/bin/sh\n");
}

TEST_F(UnpackTest, ContentSurvivesStoredDeflatedEmptyAndLargeEntries) {
    std::string big;
    // Gives a repeating pattern of values from 0 to 250 that deflate can shrink. From i = 542363
    // the product wraps around 32 bits, which is well defined for unsigned numbers and only shifts
    // the pattern.
    for (uint32_t i = 0; i < 600000; ++i) big += static_cast<char>((i * 7919u) % 251u);
    ZipBuilder b;
    b.entry({"stored", big, test::hostUnix, 0100644u << 16, false});
    b.entry({"deflated", big, test::hostUnix, 0100644u << 16, true});
    b.file("empty", "");
    ASSERT_TRUE(unpackBuilt(b));
    EXPECT_EQ(test::readFile(dest + "/stored"), big);
    EXPECT_EQ(test::readFile(dest + "/deflated"), big);
    EXPECT_TRUE(S_ISREG(lstatOf(dest + "/empty").st_mode));
    EXPECT_EQ(lstatOf(dest + "/empty").st_size, 0);
}

// Two groups are told apart by their error: names that climb out, are absolute or use a backslash
// or drive letter, and names that resolve to the destination itself, such as `a/..`.
TEST_F(UnpackTest, NamesThatLeaveOrReachTheDestinationAreRefused) {
    struct Case {
        const char* name;
        const char* error;
    };
    const Case cases[] = {
        {"../x", "invalid packaged path"},    {"/etc/x", "invalid packaged path"},
        {"a\\b", "invalid packaged path"},    {"D:x", "invalid packaged path"},
        {"a/../../b", "invalid packaged path"}, {"../", "invalid packaged path"},
        {"./", "path escaped"},               {"a/..", "path escaped"},
        {"a/../", "path escaped"},            {".", "path escaped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each name is tried as a file and as a directory entry, since both could create something
        // on disk.
        for (bool asDir : {false, true}) {
            ZipBuilder b;
            if (asDir)
                b.dir(c.name);
            else
                b.file(c.name, "payload");
            Status st = unpackBuilt(b);
            EXPECT_FALSE(st);
            // EXPECT_FALSE does not end the test, so the error is read only when there is one.
            if (!st) { EXPECT_EQ(st.error().text(), c.error); }
        }
        expectNothingOutside();
        // The name is refused before any part of it is created; `a/..` must not leave a folder `a`
        // behind.
        EXPECT_TRUE(namesIn(dest).empty());
    }
}

TEST_F(UnpackTest, AFileOnTheWayIsNotADirectory) {
    // The order matters: `a` is already a file when `a/b` needs it to be a folder.
    Status st = unpackBuilt(ZipBuilder().file("a", "file").file("a/b", "under a file"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "non-directory in path");
    EXPECT_EQ(test::readFile(dest + "/a"), "file");
}

TEST_F(UnpackTest, ARepeatedFileFailsWithFileExistsAndKeepsTheFirst) {
    Status st = unpackBuilt(ZipBuilder().file("x/f", "first").file("x/f", "second"));
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is(EEXIST)) << st.error().text();
    EXPECT_EQ(test::readFile(dest + "/x/f"), "first");
}

// Covers an existing file, an existing link as the final name, and an existing link as a folder on
// the way. The first two fail because the name is taken, the third because a link does not count
// as a directory.
TEST_F(UnpackTest, NothingThatExistsInTheDestinationIsOverwrittenOrFollowed) {
    test::writeFile(parent / "outside", "untouched");
    test::writeFile(dest + "/present", "already here");
    // Relative to the destination, this leads to the `outside` file in the parent, so following it
    // would change that file's text.
    ASSERT_EQ(::symlink("../outside", (dest + "/link").c_str()), 0);

    Status st = unpackBuilt(ZipBuilder().file("present", "new"));
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is(EEXIST));
    st = unpackBuilt(ZipBuilder().file("link", "through the link"));
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is(EEXIST));
    st = unpackBuilt(ZipBuilder().file("link/inside", "through the link"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "non-directory in path");

    EXPECT_EQ(test::readFile(dest + "/present"), "already here");
    EXPECT_EQ(test::readFile(parent / "outside"), "untouched");
    // The test itself put `outside` in the parent, so it is part of the expected listing here.
    EXPECT_EQ(namesIn(parent.path()), (std::set<std::string>{"dest", "outside"}));
}

// A directory entry may meet a real folder or a link to one, because it then has nothing to write.
// A file entry must not pass through such a link, even when the link stays inside the destination.
TEST_F(UnpackTest, DirectoryEntriesAcceptExistingFoldersAndLinkedFoldersFromAnEarlierArchive) {
    test::makeDirs(dest + "/real", 0700);
    test::makeDirs(dest + "/Versions/A");
    ASSERT_EQ(::symlink("Versions/A", (dest + "/Current").c_str()), 0);
    ASSERT_TRUE(unpackBuilt(ZipBuilder().dir("real/").dir("Current/")));
    EXPECT_EQ(lstatOf(dest + "/real").st_mode & 07777, 0700u);  // unchanged
    EXPECT_TRUE(S_ISLNK(lstatOf(dest + "/Current").st_mode));

    // But a file is not a folder, and nothing is written through the linked folder.
    test::writeFile(dest + "/plain", "x");
    Status st = unpackBuilt(ZipBuilder().dir("plain/"));
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is(ENOTDIR)) << st.error().text();
    st = unpackBuilt(ZipBuilder().file("Current/f", "x"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "non-directory in path");
    EXPECT_FALSE(test::exists(dest + "/Versions/A/f"));
}

// Both links come before their target in the archive and still end up working. Reading `Fw` goes
// through `Versions/Current/Fw` and then `Current` to the file in `Versions/A`.
TEST_F(UnpackTest, LinksAreCreatedAfterEveryFile) {
    ZipBuilder b;
    b.symlink("Fw.framework/Versions/Current", "A");
    b.symlink("Fw.framework/Fw", "Versions/Current/Fw");
    b.file("Fw.framework/Versions/A/Fw", "binary", 0755);
    ASSERT_TRUE(unpackBuilt(b));
    EXPECT_EQ(linkText(dest + "/Fw.framework/Versions/Current"), "A");
    EXPECT_EQ(linkText(dest + "/Fw.framework/Fw"), "Versions/Current/Fw");
    EXPECT_EQ(test::readFile(dest + "/Fw.framework/Fw"), "binary");
}

// A link's text is resolved as plain text from the folder that holds the link. From `a`, `../x`
// gives `x` and stays inside, while `../../x` climbs above the destination; a text that resolves
// to the destination itself is refused too.
TEST_F(UnpackTest, LinkTextsAreCheckedBeforeAnythingIsLinked) {
    struct Case {
        const char* name;
        // A std::string, because one target contains a NUL byte and a C string would end there.
        std::string target;
        const char* error;  // nullptr: accepted
    };
    const Case cases[] = {
        {"top", ".", "symlink leaves release"},
        {"top", "..", "symlink leaves release"},
        {"top", "", "symlink leaves release"},
        {"a/b", "../../x", "symlink leaves release"},
        {"a/b", "..", "symlink leaves release"},
        {"a/b", "../a/../../../x", "symlink leaves release"},
        {"a/b", "/etc/passwd", "absolute symlink"},
        {"a/b", "/", "absolute symlink"},
        {"a/b", std::string(4097, 'x'), "invalid symlink"},
        // Checked whole this stays inside; cut at the NUL, as the system would, it leaves.
        {"a/b", std::string("../..\0/x", 8), "invalid symlink"},
        {"a/b", "../x", nullptr},
        {"a/b", "./c/../d", nullptr},
        {"a/b", "../../dest/x", nullptr},  // out and back in by the destination's own name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " -> " + c.target.substr(0, 40));
        // Every case needs an empty destination, since the archives all use the names `first` and
        // `last`.
        test::TempDir fresh;
        std::string d = fresh / "dest";
        test::makeDirs(d);
        ZipBuilder().file("first", "1").symlink(c.name, c.target).file("last", "2").write(archive);
        Status st = unpack(archive, d, j);
        if (c.error) {
            EXPECT_FALSE(st);
            if (!st) { EXPECT_EQ(st.error().text(), c.error); }
            EXPECT_FALSE(test::exists(d + "/" + c.name));
            EXPECT_FALSE(test::exists(d + "/last"));  // the check is made as the entry is read
        } else {
            EXPECT_TRUE(st) << st.error().text();
            // An accepted text is stored exactly as given, not in a shortened form.
            EXPECT_EQ(linkText(d + "/" + c.name), c.target);
        }
        EXPECT_EQ(namesIn(fresh.path()), (std::set<std::string>{"dest"}));
    }
}

TEST_F(UnpackTest, ALinkTextAtTheLengthLimitPassesTheCheck) {
    // 4,096 bytes is within the archive's limit; the system itself then refuses so long a link.
    std::string longest(4096, 'y');
    // One byte less than the 4,097 refused above. The error now comes from the system, whose limit
    // on Linux is 4,095 bytes plus the terminating NUL.
    Status st = unpackBuilt(ZipBuilder().symlink("l", longest));
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is(ENAMETOOLONG)) << st.error().text();
    // Compares only the start of the message, up to where the system's own error text begins.
    EXPECT_EQ(st.error().text().rfind("symlink " + longest + " " + dest + "/l: ", 0), 0u);
}

// The link `lib` is only remembered when its entry is read, so `lib/x` creates a real folder of
// that name. When the links are made at the end, the name is taken and the run fails there.
TEST_F(UnpackTest, AFileBelowALinkGoesIntoARealFolderAndTheLinkThenFails) {
    Status st = unpackBuilt(ZipBuilder().symlink("lib", "real").file("lib/x", "content").symlink("after", "lib/x"));
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is(EEXIST));
    EXPECT_EQ(st.error().text(), "symlink real " + dest + "/lib: " + std::strerror(EEXIST));
    EXPECT_TRUE(S_ISDIR(lstatOf(dest + "/lib").st_mode));
    EXPECT_EQ(test::readFile(dest + "/lib/x"), "content");
    EXPECT_FALSE(test::exists(dest + "/after"));  // links after the failed one are not made
    EXPECT_FALSE(test::exists(dest + "/real"));
}

// The bad name comes last, after the link's entry was accepted and its target written. The link is
// still missing because links wait until all entries have passed.
TEST_F(UnpackTest, NoLinkIsMadeWhenALaterEntryFails) {
    Status st = unpackBuilt(ZipBuilder().symlink("l", "f").file("f", "x").file("../escape", "x"));
    ASSERT_FALSE(st);
    EXPECT_FALSE(test::exists(dest + "/l"));
    EXPECT_EQ(test::readFile(dest + "/f"), "x");  // what was extracted stays for the caller
}

TEST_F(UnpackTest, DamagedEntriesFail) {
    std::string big(300000, 'z');
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "deflated" : "stored");
        test::TempDir fresh;
        ZipBuilder().entry({"f", big, test::hostUnix, 0100644u << 16, compress}).write(archive);
        test::corruptCrc(archive, "f");
        Status st = unpack(archive, fresh.path(), j);
        EXPECT_FALSE(st);
        // Only the path of the damaged file is required in the message, not its wording.
        if (!st) { EXPECT_NE(st.error().text().find(fresh / "f"), std::string::npos) << st.error().text(); }
    }
    // A deflated entry that inflates to more, or less, than the central directory records.
    for (uint32_t recorded : {299999u, 300001u}) {
        SCOPED_TRACE(recorded);
        test::TempDir fresh;
        ZipBuilder().entry({"f", big, test::hostUnix, 0100644u << 16, true}).write(archive);
        test::setRecordedSize(archive, "f", recorded);
        Status st = unpack(archive, fresh.path(), j);
        EXPECT_FALSE(st);
        if (!st) { EXPECT_NE(st.error().text().find(fresh / "f"), std::string::npos) << st.error().text(); }
    }
    // A damaged link entry is an unreadable link.
    ZipBuilder().symlink("l", "target").write(archive);
    // A link's target is stored as the entry's content, so a wrong checksum makes the target
    // itself unusable.
    test::corruptCrc(archive, "l");
    Status st = unpack(archive, dest, j);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "invalid symlink");
}

TEST_F(UnpackTest, UnreadableArchivesFailWithTheirCause) {
    Status st = unpack(scratch / "missing.zip", dest, j);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is(ENOENT));
    test::writeFile(archive, "this is not an archive at all, not even close to one");
    st = unpack(archive, dest, j);
    ASSERT_FALSE(st);
    // The wording of this error is left open; it only must not be empty.
    EXPECT_FALSE(st.error().text().empty());
    // Cut short: the central directory is gone.
    std::string whole;
    ZipBuilder().file("a", std::string(5000, 'a')).write(archive);
    whole = test::readFile(archive);
    // The closing record takes 22 bytes here, so cutting 30 removes it and the end of the central
    // directory before it.
    test::writeFile(archive, whole.substr(0, whole.size() - 30));
    EXPECT_FALSE(unpack(archive, dest, j));
    // None of the three failures reached the point of printing a progress line.
    EXPECT_TRUE(out.str().empty());
}

TEST_F(UnpackTest, AnEmptyArchiveWritesNothing) {
    // The end-of-central-directory record alone.
    std::string record("PK\x05\x06", 4);
    // Four signature bytes and 18 zeros make the 22-byte minimum record, with zero entries and an
    // empty directory.
    record.append(18, '\0');
    test::writeFile(archive, record);
    ASSERT_TRUE(unpack(archive, dest, j));
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(namesIn(dest).empty());
}

TEST_F(UnpackTest, TheExtractionLineComesOnceWithinThreeSeconds) {
    ZipBuilder b;
    // Dividing by ten spreads the files over ten folders, d0 to d9, so the last one is d9/f99.
    for (int i = 0; i < 100; ++i) b.file(format("d%d/f%d", i / 10, i), "");
    b.write(archive);
    // The clock advances by 20 ms at every reading: under 3 s in all.
    journey slow(out, false, [this] { return clock += 20ms; });
    ASSERT_TRUE(unpack(archive, dest, slow));
    EXPECT_EQ(out.str(), "Распаковка: файл 1 из 100\n");
    EXPECT_TRUE(test::exists(dest + "/d9/f99"));
}

TEST_F(UnpackTest, TheExtractionLineRepeatsOnlyAfterMoreThanThreeSeconds) {
    ZipBuilder b;
    for (int i = 0; i < 4; ++i) b.file(format("f%d", i), "x");
    b.write(archive);
    // Time moves by one step for every file extracted, however often the clock is read.
    auto perFile = [this](std::chrono::milliseconds step, const std::string& folder) {
        return [this, step, folder] { return clock + step * static_cast<int>(namesIn(folder).size()); };
    };
    // With 3,000 ms steps, file 2 comes exactly 3 s after the first line and stays silent. File 3
    // comes at 6 s and prints, and file 4 is again only 3 s later.
    journey exact(out, false, perFile(3000ms, dest));
    ASSERT_TRUE(unpack(archive, dest, exact));
    // 3 s after the first line is not more than 3 s; 6 s is.
    EXPECT_EQ(out.str(), "Распаковка: файл 1 из 4\nРаспаковка: файл 3 из 4\n");

    out.str("");
    // `dest` already holds f0 to f3, which would make the files collide and start the clock four
    // steps ahead.
    test::TempDir other;
    // One millisecond more per file passes the limit each time, so all four lines appear.
    journey fast(out, false, perFile(3001ms, other.path()));
    ASSERT_TRUE(unpack(archive, other.path(), fast));
    EXPECT_EQ(out.str(),
              "Распаковка: файл 1 из 4\nРаспаковка: файл 2 из 4\nРаспаковка: файл 3 из 4\nРаспаковка: файл 4 из 4\n");
    // The last line set the journey's clock, so a progress line 3 s later is still held back.
    fast.progress("Проверка", 1, 2, 0, clock, false);
    EXPECT_EQ(out.str().find("Проверка"), std::string::npos);
}

TEST_F(UnpackTest, HostileArchivesCreateNothingOutsideTheDestination) {
    test::writeFile(parent / "outside", "untouched");
    ::symlink("..", (dest + "/up").c_str());
    // Each archive tries another way to `outside` or to a new folder beside it: climbing names,
    // the planted link `up`, links the archive brings itself, DOS separators and a drive letter.
    // The last one climbs four levels from a folder three deep.
    const std::vector<ZipBuilder> archives = {
        ZipBuilder().file("ok", "x").file("../outside", "overwritten"),
        ZipBuilder().file("a/../../outside", "overwritten"),
        ZipBuilder().file("up/outside", "overwritten"),
        ZipBuilder().dir("up/new/"),
        ZipBuilder().symlink("esc", "../outside").file("esc", "overwritten"),
        ZipBuilder().symlink("esc2", "..").file("esc2/outside", "overwritten"),
        ZipBuilder().symlink("d", "x").dir("d/").file("d/../../outside", "overwritten"),
        ZipBuilder().entry({"..\\outside", "overwritten", test::hostDos, 0x20, true}),
        ZipBuilder().entry({"C:\\outside", "overwritten", test::hostNtfs, 0x20, true}),
        ZipBuilder().entry({"//outside", "overwritten", test::hostUnix, 0100644u << 16, true}),
        ZipBuilder().file("a/b/c/d", "x").symlink("a/b/c/l", "../../../../outside"),
    };
    for (size_t i = 0; i < archives.size(); ++i) {
        SCOPED_TRACE(i);
        Status st = unpackBuilt(archives[i]);
        // Doing no harm is not enough: every one of these archives must also be reported as
        // failed.
        EXPECT_FALSE(st);
        EXPECT_EQ(test::readFile(parent / "outside"), "untouched");
        EXPECT_EQ(namesIn(parent.path()), (std::set<std::string>{"dest", "outside"}));
        // This is where the directory entry `up/new/` would land if the link `up` were followed.
        EXPECT_FALSE(test::exists(parent / "new"));
    }
}

}  // namespace
}  // namespace zort
