/*
 * Exercises migrateDesktopDocuments, which copies the document folders of a previous installation
 * into a staged new one, after checking that the previous one is the build the caller named. The
 * tests lay out both trees, run the migration, then compare the copies, the exact error text and
 * often a fingerprint showing that the source was left alone. MigrationProbe hooks let a test
 * change files at chosen moments: while a file is copied, between the passes over the sources, and
 * before the copies are read back. A refusal for a wrong identity or an overlong path must come
 * before anything is written to staging.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cctype>
#include <functional>
#include <set>
#include <string>

#include "filetree/hashing.hpp"
#include "filetree/migrate.hpp"
#include "support/fstools.hpp"
#include "support/tempdir.hpp"

namespace zort {
namespace {

using test::lstatOf;
using test::namesIn;
using test::Umask;

// Computed by the system tool so that the expected digest does not depend on the project's own
// hashing. The first 64 characters of the output are the hex digest; the file name follows.
std::string sha256sum(const std::string& path) {
    auto r = test::run({"sha256sum", path});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(0, 64);
}

// Every file of a tree with its content and mode, and every folder: a fingerprint to show
// that the previous installation was left as it was.
std::string fingerprint(const std::string& root) {
    // `root` is passed as $0 rather than pasted into the script, so spaces and quotes in it need
    // no escaping. The listing holds path, type, mode, size and modification time, so even a
    // rewrite with the same bytes would show. Both lists are sorted because find promises no
    // order.
    auto r = test::run({"sh", "-c", "cd \"$0\" && find . -printf '%p %y %m %s %T@\\n' | sort && find . -type f -exec sha256sum {} + | sort",
                        root});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The starting point has an identity and an old app but no documents; each test adds the ones it
// needs. Staging holds only the new app, which the migration must leave in place.
class MigrateTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::writeFile(previous + "/System/licensing/integrity.json", R"({"build":"previous"})");
        test::writeFile(previous + "/Зорт.app/Contents/Info.plist", "old app");
        test::writeFile(staged + "/Зорт.app/Contents/Info.plist", "new app");
        build = sha256sum(previous + "/System/licensing/integrity.json");
    }
    // Reads `staged` and `build` at the time of the call, so a test can point them elsewhere
    // between cases and use the same helper.
    Status migrate(const MigrationProbe& probe = {}) { return migrateDesktopDocuments(previous, staged, build, probe); }

    // `previous` and `staged` are built from `base`, so it must be declared before them.
    test::TempDir base;
    std::string previous = base / "Зорт";
    std::string staged = base / "staging";
    std::string build;
};

TEST_F(MigrateTest, CopiesEveryDocumentFolderAsSeparateIdenticalPrivateFiles) {
    // Under 077 the mask alone would already strip group and other bits. Under 0 nothing is
    // stripped, so private copies there can only come from modes the migration sets itself.
    for (mode_t mask : {mode_t{077}, mode_t{0}}) {
        SCOPED_TRACE(mask);
        Umask m(mask);
        test::TempDir where;
        std::string prev = where / "prev", next = where / "next";
        test::writeFile(prev + "/System/licensing/integrity.json", "identity");
        test::writeFile(prev + "/Workspaces/Report/notes.txt", "notes", 0644);
        test::writeFile(prev + "/Workspaces/Report/run.sh", "#!/bin/sh\n", 0755);
        test::writeFile(prev + "/Workspaces/locked.txt", "read only", 0444);
        test::makeDirs(prev + "/Workspaces/Empty");
        test::writeFile(prev + "/System/Inbox/mail.eml", std::string(400000, 'm'), 0600);
        test::writeFile(prev + "/System/Library/Files/book.pdf", "pdf", 0640);
        test::writeFile(prev + "/System/mirno/data/notes/n1", "", 0644);
        // Lies under System but outside the document folders, so it must not appear in the new
        // installation.
        test::writeFile(prev + "/System/Other/not-a-document", "stays behind");
        test::writeFile(next + "/Зорт.app/Contents/Info.plist", "new app");
        std::string before = fingerprint(prev);

        Status st = migrateDesktopDocuments(prev, next, sha256sum(prev + "/System/licensing/integrity.json"));
        EXPECT_TRUE(st) << st.error().text();
        // Skips the checks on the copies, which would fail one after another, but still lets the
        // other mask run.
        if (!st) continue;

        struct Expect {
            const char* key;
            mode_t mode;
        };
        // The source modes vary, but the copies come in two: 0700 where the source was executable
        // (0755), otherwise 0600. That drops group and other access from 0644 and 0640, and gives
        // the owner write access to the copy of the 0444 file.
        for (Expect e : {Expect{"Workspaces/Report/notes.txt", 0600}, Expect{"Workspaces/Report/run.sh", 0700},
                         Expect{"Workspaces/locked.txt", 0600}, Expect{"System/Inbox/mail.eml", 0600},
                         Expect{"System/Library/Files/book.pdf", 0600}, Expect{"System/mirno/data/notes/n1", 0600}}) {
            SCOPED_TRACE(e.key);
            struct stat src = lstatOf(prev + "/" + e.key), dst = lstatOf(next + "/" + e.key);
            EXPECT_TRUE(S_ISREG(dst.st_mode));
            EXPECT_EQ(dst.st_mode & 07777, e.mode);
            // A hard link would pass the content check, yet a later edit would change both
            // installations. Different inodes, and a link count of 1 on the source, rule that out.
            EXPECT_NE(src.st_ino, dst.st_ino);
            EXPECT_EQ(src.st_nlink, 1u);
            EXPECT_EQ(test::readFile(next + "/" + e.key), test::readFile(prev + "/" + e.key));
        }
        EXPECT_TRUE(S_ISDIR(lstatOf(next + "/Workspaces/Empty").st_mode));
        EXPECT_FALSE(test::exists(next + "/System/Other"));
        EXPECT_FALSE(test::exists(next + "/System/licensing"));
        EXPECT_EQ(test::readFile(next + "/Зорт.app/Contents/Info.plist"), "new app");
        EXPECT_EQ(fingerprint(prev), before);
    }
}

TEST_F(MigrateTest, APreviousInstallationWithoutDocumentsCopiesNothing) {
    ASSERT_TRUE(migrate());
    // Absent document folders are not created as empty ones; staging still has just the app.
    EXPECT_EQ(namesIn(staged), (std::set<std::string>{"Зорт.app"}));
}

TEST_F(MigrateTest, ThePreviousBuildMustBeNamedAsADigest) {
    test::writeFile(previous + "/Workspaces/doc", "x");
    std::string upper = build;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // In order: capitals, 63 digits, 65 digits, nothing, and a space followed by digits 2 to 64.
    // The last has the right length of 64, so a check of length alone would let it through.
    for (const std::string& bad : {upper, build.substr(1), build + "0", std::string(), std::string(" ").append(build, 1)}) {
        SCOPED_TRACE(bad);
        Status st = migrateDesktopDocuments(previous, staged, bad);
        EXPECT_FALSE(st);
        if (!st) { EXPECT_EQ(st.error().text(), "unexpected previous build"); }
    }
    EXPECT_FALSE(test::exists(staged + "/Workspaces"));
}

TEST_F(MigrateTest, ThePreviousRootMustBeAPlainFolder) {
    Status st = migrateDesktopDocuments(base / "absent", staged, build);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is(ENOENT));
    // The / binds tighter than +, so the path is joined first and the rest is added to that
    // string.
    EXPECT_EQ(st.error().text(), "lstat " + base / "absent" + ": " + Error::system(ENOENT).text());

    // The link leads to a valid previous installation, so it is refused for being a link and not
    // for what it holds.
    ASSERT_EQ(::symlink(previous.c_str(), (base / "linked").c_str()), 0);
    st = migrateDesktopDocuments(base / "linked", staged, build);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "linked or non-directory path: " + base / "linked");
}

TEST_F(MigrateTest, TheIdentityFileMustBeARegularFileOfAtMost32MiB) {
    const std::string identity = previous + "/System/licensing/integrity.json";
    const std::string original = build;
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* error;  // nullptr: migrated
    };
    const Case cases[] = {
        {"missing", [&] {}, "missing previous build identity"},
        {"a link to the right file",
         [&] {
             // The target has the right bytes and would give the right digest. Since the link is
             // not followed, the answer is the same as for an absent file.
             test::writeFile(base / "real.json", R"({"build":"previous"})");
             ASSERT_EQ(::symlink((base / "real.json").c_str(), identity.c_str()), 0);
         },
         "missing previous build identity"},
        {"a folder", [&] { test::makeDirs(identity); }, "missing previous build identity"},
        {"one byte over 32 MiB",
         [&] {
             test::writeFile(identity, std::string(33554433, 'i'));
             // `build` follows the new content, so the size is the only thing that can be refused
             // here; the next case does the same at exactly 32 * 1024 * 1024 bytes and must pass.
             build = sha256sum(identity);
         },
         "missing previous build identity"},
        {"exactly 32 MiB",
         [&] {
             test::writeFile(identity, std::string(33554432, 'i'));
             build = sha256sum(identity);
         },
         nullptr},
        {"of another build", [&] { test::writeFile(identity, R"({"build":"other"})"); },
         "previous build identity mismatch"},
    };
    // The cases share `previous`, so whatever the last one left at the identity path is removed
    // first. unlink takes away a file or link and rmdir an empty folder; the call that does not
    // fit fails without effect, so neither result is checked. This clearing is also all the setup
    // that the "missing" case needs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir fresh;
        staged = fresh / "staging";
        test::makeDirs(staged);
        ::unlink(identity.c_str());
        ::rmdir(identity.c_str());
        ::unlink((base / "real.json").c_str());
        // The two size cases replace `build` with the digest of their own file, so it goes back to
        // the fixture's value before the next case is arranged.
        build = original;
        test::writeFile(previous + "/Workspaces/doc", "document");
        c.arrange();
        Status st = migrate();
        if (c.error) {
            EXPECT_FALSE(st);
            if (!st) { EXPECT_EQ(st.error().text(), c.error); }
            EXPECT_TRUE(namesIn(staged).empty());  // nothing copied
        } else {
            EXPECT_TRUE(st) << st.error().text();
            EXPECT_EQ(test::readFile(staged + "/Workspaces/doc"), "document");
        }
    }
}

TEST_F(MigrateTest, ALinkedFolderOnTheWayToTheIdentityIsRefused) {
    test::TempDir elsewhere;
    // Same content as the fixture's identity, so `build` matches it through either link; only the
    // linked folder on the way can cause the refusal.
    test::writeFile(elsewhere / "licensing/integrity.json", R"({"build":"previous"})");
    for (const char* linked : {"System", "System/licensing"}) {
        SCOPED_TRACE(linked);
        test::TempDir where;
        std::string prev = where / "prev";
        if (std::string(linked) == "System") {
            test::makeDirs(prev);
            ASSERT_EQ(::symlink(elsewhere.path().c_str(), (prev + "/System").c_str()), 0);
        } else {
            test::makeDirs(prev + "/System");
            ASSERT_EQ(::symlink((elsewhere / "licensing").c_str(), (prev + "/System/licensing").c_str()), 0);
        }
        Status st = migrateDesktopDocuments(prev, staged, build);
        EXPECT_FALSE(st);
        if (!st) { EXPECT_EQ(st.error().text(), "non-directory in path"); }
    }
}

// The file grows by 4 bytes while it is being read, so the copy could be a mix of old and new
// content. The migration must notice this itself and name the document.
TEST_F(MigrateTest, ADocumentChangedDuringTheCopyIsRefused) {
    test::writeFile(previous + "/Workspaces/Report/notes.txt", std::string(1000000, 'n'));
    bool appended = false;
    MigrationProbe probe;
    probe.whileCopying = [&](const std::string& key) {
        // The hook receives the key of the file being copied. The flag limits the change to one
        // append, however often the hook is called for that key.
        if (key != "Workspaces/Report/notes.txt" || appended) return;
        appended = true;
        int fd = ::open((previous + "/Workspaces/Report/notes.txt").c_str(), O_WRONLY | O_APPEND);
        ASSERT_EQ(::write(fd, "more", 4), 4);
        ::close(fd);
    };
    Status st = migrate(probe);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "source changed while reading: Workspaces/Report/notes.txt");
}

// Changes made after the first pass over the sources. Where an entry is added or removed the error
// is general and asks for a retry; where the number of entries stays the same it names a document.
TEST_F(MigrateTest, DocumentsChangedBetweenThePassesAreRefused) {
    struct Case {
        const char* what;
        std::function<void(const std::string& prev)> change;
        std::string error;
    };
    const Case cases[] = {
        {"a new document saved", [](const std::string& p) { test::writeFile(p + "/Workspaces/new.txt", "new"); },
         "documents changed during update; close editors and retry"},
        {"a document removed", [](const std::string& p) { ::unlink((p + "/Workspaces/a.txt").c_str()); },
         "documents changed during update; close editors and retry"},
        {"a document edited, same length",
         [](const std::string& p) { test::writeFile(p + "/Workspaces/Report/notes.txt", "NOTES"); },
         "changed during update: Workspaces/Report/notes.txt"},
        {"a document edited, new length",
         [](const std::string& p) { test::writeFile(p + "/Workspaces/Report/notes.txt", "longer notes"); },
         "changed during update: Workspaces/Report/notes.txt"},
        {"one added and another removed",
         [](const std::string& p) {
             ::unlink((p + "/Workspaces/a.txt").c_str());
             // One file gone and one new leaves the count at two, so counting is not enough. The
             // error names a.txt, the one that disappeared.
             test::writeFile(p + "/Workspaces/b.txt", "b");
         },
         "changed during update: Workspaces/a.txt"},
        {"a folder appeared in a folder not there before",
         [](const std::string& p) { test::makeDirs(p + "/System/Inbox"); },
         "documents changed during update; close editors and retry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir where;
        std::string prev = where / "prev", next = where / "next";
        test::writeFile(prev + "/System/licensing/integrity.json", "identity");
        test::writeFile(prev + "/Workspaces/Report/notes.txt", "notes");
        test::writeFile(prev + "/Workspaces/a.txt", "a");
        test::makeDirs(next);
        MigrationProbe probe;
        probe.betweenPasses = [&] { c.change(prev); };
        // The digest is computed before the call starts, so the change made by the hook cannot
        // affect the identity check.
        Status st = migrateDesktopDocuments(prev, next, sha256sum(prev + "/System/licensing/integrity.json"), probe);
        EXPECT_FALSE(st);
        if (!st) { EXPECT_EQ(st.error().text(), c.error); }
    }
}

// The sources stay intact here and only the finished copy is damaged, so the refusal has to come
// from reading the copy back.
TEST_F(MigrateTest, ACopyThatDoesNotReadBackIdenticallyIsRefused) {
    test::writeFile(previous + "/Workspaces/Report/notes.txt", "notes");
    test::writeFile(previous + "/Workspaces/z.txt", "z");
    struct Case {
        const char* what;
        std::function<void(const std::string& copy)> damage;
    };
    const Case cases[] = {
        {"altered", [](const std::string& copy) { test::writeFile(copy, "NOTES", 0600); }},
        {"removed", [](const std::string& copy) { ::unlink(copy.c_str()); }},
        {"replaced by a link to its source",
         [&](const std::string& copy) {
             ::unlink(copy.c_str());
             // Reading through this link gives exactly the expected bytes, but the new
             // installation would then depend on the old one. The copy itself must be a regular
             // file.
             ASSERT_EQ(::symlink((previous + "/Workspaces/Report/notes.txt").c_str(), copy.c_str()), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir fresh;
        staged = fresh / "staging";
        MigrationProbe probe;
        probe.beforeReadback = [&] { c.damage(staged + "/Workspaces/Report/notes.txt"); };
        Status st = migrate(probe);
        EXPECT_FALSE(st);
        // There is no error to look at if the migration wrongly succeeded; the failure is already
        // recorded and the next case still runs.
        if (st) continue;
        if (std::string(c.what) == "removed")
            EXPECT_TRUE(st.error().is(ENOENT)) << st.error().text();  // the copy's status cannot be read
        else
            EXPECT_EQ(st.error().text(), "copy verification failed: Workspaces/Report/notes.txt");
    }
}

TEST_F(MigrateTest, AStagedFileAtADocumentPathStopsTheMigrationAndTouchesNoDocument) {
    test::writeFile(previous + "/Workspaces/sample.txt", "the user's own");
    test::writeFile(staged + "/Workspaces/sample.txt", "shipped sample");
    std::string before = fingerprint(previous);
    Status st = migrate();
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is(EEXIST));
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // system's own wording after it open.
    EXPECT_EQ(st.error().text().rfind("cannot create separate copy of Workspaces/sample.txt: ", 0), 0u);
    EXPECT_EQ(test::readFile(staged + "/Workspaces/sample.txt"), "shipped sample");
    EXPECT_EQ(fingerprint(previous), before);
}

TEST_F(MigrateTest, ErrorsOfTheWalkArePassedOn) {
    test::writeFile(previous + "/Workspaces/doc", "x");
    // The link is relative and leads to a real document beside it. It is still refused, neither
    // followed nor copied as a link.
    ASSERT_EQ(::symlink("doc", (previous + "/Workspaces/link").c_str()), 0);
    Status st = migrate();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "unsupported linked or special file: Workspaces/link");
}

// A Unix file name may hold any byte except '/' and NUL, so colons, backslashes, a line break, a
// leading dash and invalid UTF-8 must all come through unchanged. "..txt" and "..." only begin
// like the parent entry and are ordinary names.
TEST_F(MigrateTest, DocumentNamesAreTakenAsTheFileSystemHoldsThem) {
    // Plain characters on the user's disk, though an archive entry may not use them.
    const std::string names[] = {
        "Встреча 10:30.txt", "a\\b.txt", "D:x", "\\", ":", "..txt", "...", "-n", " leading space",
        "line\nbreak", std::string("bad \xff utf-8"), "Проект:2024",
    };
    for (const std::string& name : names) test::writeFile(previous + "/Workspaces/" + name, "content of " + name);
    // The same characters in a folder name, to cover the part of the path that the migration has
    // to create.
    test::writeFile(previous + "/Workspaces/Время 09:00/План\\итог.md", "nested");
    std::string before = fingerprint(previous);

    Status st = migrate();
    ASSERT_TRUE(st) << st.error().text();
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(test::readFile(staged + "/Workspaces/" + name), "content of " + name);
        EXPECT_EQ(lstatOf(staged + "/Workspaces/" + name).st_mode & 07777, 0600u);
    }
    EXPECT_EQ(test::readFile(staged + "/Workspaces/Время 09:00/План\\итог.md"), "nested");
    EXPECT_EQ(fingerprint(previous), before);
}

// The key has a space, a colon and Cyrillic letters, and each error must repeat it byte for byte,
// with nothing escaped or cut off at the colon.
TEST_F(MigrateTest, ErrorsAboutADocumentNameIt) {
    const std::string key = "Workspaces/Встреча 10:30.txt";
    test::writeFile(previous + "/" + key, std::string(1000000, 'v'));
    struct Case {
        const char* what;
        std::function<void(MigrationProbe&)> arrange;
        std::string error;
    };
    const Case cases[] = {
        {"appended to while copied",
         [&](MigrationProbe& p) {
             // `done` lives inside the lambda, which must be mutable to set it, so each case that
             // installs the hook starts with its own unset flag.
             p.whileCopying = [&, done = false](const std::string& k) mutable {
                 if (k != key || done) return;
                 done = true;
                 int fd = ::open((previous + "/" + key).c_str(), O_WRONLY | O_APPEND);
                 ASSERT_EQ(::write(fd, "more", 4), 4);
                 ::close(fd);
             };
         },
         "source changed while reading: " + key},
        {"edited between the passes",
         [&](MigrationProbe& p) { p.betweenPasses = [&] { test::writeFile(previous + "/" + key, "short"); }; },
         "changed during update: " + key},
        {"its copy altered",
         [&](MigrationProbe& p) { p.beforeReadback = [&] { test::writeFile(staged + "/" + key, "other", 0600); }; },
         "copy verification failed: " + key},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir fresh;
        staged = fresh / "staging";
        // Puts the source back to 1000000 bytes, since earlier cases leave it longer by 4 bytes or
        // cut down to "short".
        test::writeFile(previous + "/" + key, std::string(1000000, 'v'));
        MigrationProbe probe;
        c.arrange(probe);
        Status st = migrate(probe);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().text(), c.error);
    }
}

// A chain of folders `depth` deep under `root`, each named `name`, one small document "f" in each.
void deepTree(const std::string& root, int depth, const std::string& name = "d") {
    // Each folder is made directly inside the one before it, so `root` must already exist. A
    // failed ASSERT only leaves this function, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    std::string path = root;
    for (int level = 0; level < depth; ++level) {
        path += "/" + name;
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << level;
        // Not the test helper, which checks every ancestor of the path again.
        int fd = ::open((path + "/f").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << level;
        const std::string text = "level " + std::to_string(level);
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
    }
}

TEST_F(MigrateTest, ADeepTreeIsCopiedWhole) {
    test::makeDirs(previous + "/Workspaces");
    // 400 levels of "/d" add only 800 bytes to the path, so this tests depth and stays far from
    // the path limit.
    ASSERT_NO_FATAL_FAILURE(deepTree(previous + "/Workspaces", 400));
    Status st = migrate();
    ASSERT_TRUE(st) << st.error().text();
    std::string path = staged + "/Workspaces";
    for (int level = 0; level < 400; ++level) {
        path += "/d";
        // Each document holds the number of its level, so a copy that landed at the wrong depth
        // would be noticed.
        ASSERT_EQ(test::readFile(path + "/f"), "level " + std::to_string(level)) << level;
        ASSERT_EQ(lstatOf(path + "/f").st_mode & 07777, 0600u);
    }
    // The last folder of the chain must have no further one below it.
    EXPECT_FALSE(test::exists(path + "/d"));
}

TEST_F(MigrateTest, ATreeWhoseCopyPathWouldBeTooLongFailsBeforeAnythingIsCopied) {
    // The previous installation holds the tree; the staging folder lies deeper, so the same
    // keys under it pass the system's path limit.
    test::makeDirs(previous + "/Workspaces");
    test::writeFile(previous + "/Workspaces/first.txt", "copied first if anything were");
    const std::string name(99, 'd');
    // Each level adds 100 bytes, a slash and 99 letters. The 20 bytes held back cover
    // "/Workspaces", "/f" and the closing NUL, 14 in all. With a PATH_MAX of 4096 and a `previous`
    // of 40 bytes this gives 4036 / 100 = 40 levels, and the longest source path is 40 + 11 + 4000
    // + 2 = 4053 bytes, still within the limit.
    const int depth = static_cast<int>((PATH_MAX - previous.size() - 20) / (name.size() + 1));
    ASSERT_NO_FATAL_FAILURE(deepTree(previous + "/Workspaces", depth, name));
    test::TempDir fresh;
    // Two names of 200 bytes instead of one of 400, because a single name is usually limited to
    // 255 bytes.
    staged = fresh / (std::string(200, 's') + "/" + std::string(200, 't'));
    test::makeDirs(staged);
    std::string before = fingerprint(previous);

    Status st = migrate();
    ASSERT_FALSE(st);
    // Rebuilds the first key that no longer fits, counting one byte for the closing NUL. With a
    // `staged` of 434 bytes, "/Workspaces" makes 445; 36 levels give 4045, which fits in 4096, and
    // the 37th gives 4145, so the error must name the key with 37 folders.
    std::string key = "Workspaces";
    while ((staged + "/" + key).size() + 1 <= PATH_MAX) key += "/" + name;
    EXPECT_EQ(st.error().text(), "document path too long for the new installation: " + key);
    // first.txt has a short path and could have been copied, so an empty staging folder shows that
    // the lengths are checked for the whole tree beforehand.
    EXPECT_TRUE(namesIn(staged).empty()) << "nothing copied";
    EXPECT_EQ(fingerprint(previous), before);
}

}  // namespace
}  // namespace zort
