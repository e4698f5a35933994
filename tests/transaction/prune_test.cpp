/*
 * Exercises pruneWithUI on a throwaway profile: a cache of components named by digest, and a
 * versions folder with backups, set-aside builds and a staging leftover. A call ends in one of
 * three ways: an error, a value when the deletion ran, or success without a value when the user
 * declined or nothing was spare. SetUp lays out the leftovers, the test puts a product folder on
 * the desktop or leaves it out, and the names in both folders before and after tell what went.
 * Tests that must act while the question is open pass their own callback instead of a fixed
 * answer. The last test covers removeAbandonedStaging, which asks nothing.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "product/journal.hpp"
#include "support/fstools.hpp"
#include "support/immutable.hpp"
#include "support/installs.hpp"
#include "support/tempdir.hpp"
#include "transaction/locks.hpp"
#include "transaction/prune.hpp"

namespace zort {
namespace {

using test::exists;
using test::makeInstall;
using test::namesIn;

// B is the build the plan installs, P the one it upgrades, O an older one, X another build.
const std::string B = R"({"build":"B"})", P = R"({"build":"P"})", O = R"({"build":"O"})", X = R"({"build":"X"})";

class PruneTest : public ::testing::Test {
protected:
    test::TempDir home;
    std::string profile, cache, versions, product;
    Plan plan = test::planFor(B, P);
    std::string planned, stale;
    std::ostringstream out;
    // Must stay below out: members are built in the order of declaration, and j is handed out.
    journey j{out, false};

    // Also called by hand, once per row, in the table test. A repeated call appends the same asset
    // to the plan again, so the set of digests the plan names stays the same.
    void SetUp() override {
        ::setenv("HOME", home.path().c_str(), 1);
        profile = home / "profile";
        cache = profile + "/cache";
        versions = profile + "/versions";
        product = home / "Desktop/Зорт";
        test::makeDirs(home / "Desktop");
        Asset a;
        a.SHA256 = planned = test::sha256Hex("component of this plan");
        plan.Assets.push_back(a);
        stale = test::sha256Hex("component of an older plan");
        test::writeFile(cache + "/" + planned, "this plan");
        test::writeFile(cache + "/" + planned + ".part", "this plan, half");
        test::writeFile(cache + "/" + stale, "older plan");
        test::writeFile(cache + "/" + stale + ".part", "older plan, half");
        // Its name is not a digest, so it must outlive every prune here; no expected set of
        // deletions contains it.
        test::writeFile(cache + "/notes.txt", "not the installer's");
        makeInstall(backupOf(O), O);
        makeInstall(backupOf(P), P);
        makeInstall(backupOf(B), B);
        // A set-aside copy of the plan's own build. It is never expected among the deletions,
        // unlike the backup of O.
        makeInstall(versions + "/rejected-" + plan.Build + "-1700000000", B);
        test::writeFile(versions + "/.stage-abc123/Workspaces/notes.txt", "copy of a document");
    }
    // The folder name comes from the digest of the exact identity text, so a test has to pass the
    // same text here and to makeInstall; one changed character would name another build.
    std::string backupOf(const std::string& identityText) const {
        return versions + "/desktop-backup-" + test::sha256Hex(identityText);
    }
    // Lists the top level of both folders, prefixed so that equal names in the two cannot merge. A
    // change inside a backup does not show up here, so tests that care about contents read the
    // file themselves.
    std::set<std::string> everything() const {
        std::set<std::string> all;
        for (const auto& n : namesIn(cache)) all.insert("cache/" + n);
        for (const auto& n : namesIn(versions)) all.insert("versions/" + n);
        return all;
    }
    Result<std::optional<Freed>> prune(bool answer) {
        return pruneWithUI(profile, j, plan, [&] { return answer; });
    }
};

// Two decisions are checked apart. Backups of other builds go when the product folder holds the
// plan's build; cached components also need that no other build was set aside. With B in place and
// X set aside, the backup of O goes but stale and its partial stay, since returning to X could
// need them.
TEST_F(PruneTest, OnlyTheInstallerOfTheInstalledBuildRemovesWhatOtherBuildsLeft) {
    enum class Product { None, Foreign, Holds };
    struct Case {
        const char* name;
        Product product;
        const std::string* build;     // the build the product folder holds
        const std::string* setAside;  // another build a rollback set aside, or null
        bool othersGo;                // other builds' backups go
        bool componentsGo;            // other builds' cached components go
        const char* reason;           // why what stays stays
    };
    const Case cases[] = {
        {"product holds the plan's build", Product::Holds, &B, nullptr, true, true, nullptr},
        {"the previous build set aside too", Product::Holds, &B, &P, true, true, nullptr},
        {"a newer build set aside", Product::Holds, &B, &X, true, false,
         "может понадобиться, чтобы снова обновиться до версии, отложенной при откате"},
        {"product holds the previous build", Product::Holds, &P, nullptr, false, false,
         "удалить может только установщик той версии, что сейчас в папке Зорт на рабочем столе"},
        {"product holds another build", Product::Holds, &X, nullptr, false, false,
         "удалить может только установщик той версии, что сейчас в папке Зорт на рабочем столе"},
        {"product folder of no known build", Product::Foreign, nullptr, nullptr, false, false,
         "в папке Зорт на рабочем столе нет версии Зорта, которую знает этот установщик"},
        {"no product folder", Product::None, nullptr, nullptr, false, false, "папки Зорт на рабочем столе нет"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The versions folder is wiped because SetUp only adds to it: a build set aside by the
        // previous row would otherwise still be there and change the decision. The cache needs no
        // wiping, as SetUp writes back the same names.
        std::filesystem::remove_all(product);
        std::filesystem::remove_all(versions);
        if (c.product == Product::Holds) makeInstall(product, *c.build);
        if (c.product == Product::Foreign) test::writeFile(product + "/notes.txt", "the user's own folder");
        SetUp();  // the profile as before every case (files that exist are rewritten)
        if (c.setAside) makeInstall(versions + "/rejected-" + test::sha256Hex(*c.setAside) + "-1700000500", *c.setAside);
        // Without this a reason printed for an earlier row could satisfy the search below.
        out.str("");

        const std::set<std::string> before = everything();
        auto r = prune(true);
        ASSERT_TRUE(r) << r.error().text();
        // Holds even for the rows that keep backups and components, because the staging leftover
        // is there to delete.
        ASSERT_TRUE(r->has_value());
        std::set<std::string> gone;
        for (const auto& e : before)
            if (!everything().count(e)) gone.insert(e);
        // Staging leftovers go whatever the product folder holds, so they are the base of each
        // row; the flags add to it.
        std::set<std::string> expected = {"versions/.stage-abc123"};
        if (c.othersGo) expected.insert("versions/desktop-backup-" + test::sha256Hex(O));
        if (c.componentsGo) expected.insert({"cache/" + stale, "cache/" + stale + ".part"});
        EXPECT_EQ(gone, expected);
        EXPECT_TRUE(exists(backupOf(P))) << "the previous build's backup always stays";
        if (c.reason) {
            EXPECT_NE(out.str().find(std::string("    Не удаляется: ") + c.reason), std::string::npos) << out.str();
        }
        if (c.product == Product::Holds) {
            EXPECT_EQ(test::readFile(product + "/System/licensing/integrity.json"), *c.build);
        }
    }
}

TEST_F(PruneTest, DeclinedDeletesNothingAndTheLockIsHeldWhileAsking) {
    makeInstall(product, B);
    const std::set<std::string> before = everything();
    bool asked = false;
    auto r = pruneWithUI(profile, j, plan, [&] {
        asked = true;
        // The second attempt comes from the same process, so the lock has to refuse its own
        // process too. A lock owned per process would let this attempt through and the test would
        // fail.
        auto second = lockSetupFile(profile + "/setup-session.lock");
        EXPECT_FALSE(second) << "another installer could start while the user is asked";
        if (!second) {
            EXPECT_EQ(second.error().text(), "another installation may be active");
        }
        return false;
    });
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(asked);
    // Declining is a success without a value, not an error.
    EXPECT_FALSE(r->has_value());
    EXPECT_EQ(everything(), before);
}

// The answer can come long after the product folder was looked at. The callback swaps the identity
// from B to X and still says yes, so the prune must look again after the answer and before the
// first deletion.
TEST_F(PruneTest, ProductChangedWhileAskedDeletesNothing) {
    makeInstall(product, B);
    const std::set<std::string> before = everything();
    auto r = pruneWithUI(profile, j, plan, [&] {
        test::writeFile(product + "/System/licensing/integrity.json", X);
        return true;
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "installation changed before cleanup; nothing deleted");
    EXPECT_EQ(everything(), before);
}

TEST_F(PruneTest, NothingSpareAsksNothing) {
    makeInstall(product, B);
    ASSERT_TRUE(prune(true));  // clears everything spare
    out.str("");
    bool asked = false;
    // The assignment both records that the question was asked and answers yes, so a wrongly asked
    // question could also delete.
    auto r = pruneWithUI(profile, j, plan, [&] { return asked = true; });
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
    EXPECT_FALSE(asked);
    // Compares the end of the output, as other text may come before it. Sizes are in bytes, which
    // suits the Cyrillic text on both sides. Output shorter than the sentence makes the position
    // wrap and substr throw, which fails the test as well.
    EXPECT_EQ(out.str().substr(out.str().size() - std::string("Удалять нечего.\n").size()), "Удалять нечего.\n");
}

TEST_F(PruneTest, RefusalsChangeNothing) {
    makeInstall(product, B);
    const std::set<std::string> before = everything();
    {
        // Kept in its own block so that this lock is gone before the calls below, which would
        // otherwise stop at the busy error and not reach their own refusals.
        auto other = lockSetupFile(profile + "/setup-session.lock");
        ASSERT_TRUE(other);
        auto r = prune(true);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "another installation may be active");
    }
    EXPECT_EQ(everything(), before);

    // A link in place of the cache: the profile is not what the installer made.
    const std::string moved = home / "cache-elsewhere";
    ASSERT_EQ(::rename(cache.c_str(), moved.c_str()), 0);
    ASSERT_EQ(::symlink(moved.c_str(), cache.c_str()), 0);
    auto r = prune(true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "unsafe installation directory");
    // The five are planned, stale, a partial of each, and notes.txt: nothing was deleted through
    // the link.
    EXPECT_EQ(namesIn(moved).size(), 5u);

    // The cache is still a link here, so getting the mismatch error shows that the plan is checked
    // before the folders.
    Plan other = plan;
    other.Platform = "linux";
    auto wrong = pruneWithUI(profile, j, other, [] { return true; });
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().text(), "installer platform or build mismatch");
}

TEST_F(PruneTest, ListingNamesEachEntryByWhatItIs) {
    makeInstall(product, B);
    // An old copy whose identity tells its edition, and one whose identity does not.
    const std::string edition = R"({"product":"Зорт","build":0,"edition":7})";
    makeInstall(backupOf(edition), edition);
    test::writeFile(cache + "/" + test::sha256Hex("model") , "GGUF and the rest of a model");
    // The names in the cache are bare digests, so the wording has to come from the content: this
    // one starts like a ZIP file, the one above with GGUF, and stale with plain text. The two
    // strings are joined at run time because in a single literal the escape would swallow the a of
    // "an" as another hex digit.
    test::writeFile(cache + "/" + test::sha256Hex("archive"), std::string("PK\x03\x04", 4) + "an archive");
    // Set aside at 2023-11-14 22:13:20 UTC; the listing shows the local time.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Declining is enough, since the listing is printed before the question.
    auto r = prune(false);
    ASSERT_TRUE(r) << r.error().text();
    const std::string text = out.str();
    for (const std::string& line : std::vector<std::string>{
             "  Старая копия Зорта, редакция 7 · ", "  Старая копия Зорта, сборка " + test::sha256Hex(O).substr(0, 12) + " · ",
          "  Модель другой версии в кэше, " + test::sha256Hex("model").substr(0, 12) + "… · ",
          "  Архив приложения или движка другой версии в кэше, " + test::sha256Hex("archive").substr(0, 12) + "… · ",
          "  Компонент другой версии в кэше, " + stale.substr(0, 12) + "… · ",
          "  Недокачанный компонент другой версии в кэше, " + stale.substr(0, 12) + "… · ",
          "  Версия, отложенная при откате 14.11.2023 22:13 · ", "  Остаток прерванной установки · "}) {
        SCOPED_TRACE(line);
        // The leading line break ties the match to the start of a line. What follows the last
        // separator is not compared.
        EXPECT_NE(text.find("\n" + line), std::string::npos) << text;
    }
    ::unsetenv("TZ");
    ::tzset();
}

TEST_F(PruneTest, AStopPartwaySaysWhatWentBeforeItAndARefusalClaimsNoDeletion) {
    makeInstall(product, B);
    // The old copy goes after the cache files; a file in it that cannot be removed stops it.
    test::writeFile(cache + "/" + stale, std::string(300000, 'o'));
    test::writeFile(backupOf(O) + "/Workspaces/locked.txt", "kept by the kernel");
    // Clearing write permission would not stop a test run as root; the immutable flag does, and
    // the kernel then answers EPERM to the removal.
    test::Immutable refuse(backupOf(O) + "/Workspaces/locked.txt");
    ASSERT_TRUE(refuse.ok()) << "the test folder's file system must support the immutable flag (ext4 does)";
    auto r = prune(true);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(EPERM)) << r.error().text();
    EXPECT_FALSE(exists(cache + "/" + stale)) << "listed before the old copy, it went";
    const std::string text = out.str();
    const std::string stopped = "\nУдаление не завершено. Что не успело удалиться, осталось на месте.\nДо остановки освобождено: ";
    ASSERT_NE(text.find(stopped), std::string::npos) << text;
    const std::string freed = text.substr(text.find(stopped) + stopped.size());
    // Asks whether the text starts with 3. With 4096-byte blocks, 300000 bytes take 74 blocks or
    // 296 КиБ, and the partial adds one block of 4, giving 300. Adding up plain file lengths would
    // give about 293 and fail.
    EXPECT_EQ(freed.rfind("3", 0), 0u) << "about 300 КиБ of the cache file and its partial: " << freed;

    // Refused before anything was deleted: nothing is said about a deletion.
    out.str("");
    // The old copy could not be removed, so something spare is left and the question is asked
    // again.
    auto changed = pruneWithUI(profile, j, plan, [&] {
        test::writeFile(product + "/System/licensing/integrity.json", X);
        return true;
    });
    ASSERT_FALSE(changed);
    EXPECT_EQ(out.str().find("Удаление не завершено"), std::string::npos) << out.str();
}

// This removal gets no plan and no answer, so it has to leave backups, set-aside builds and the
// cache alone. A plain file with the staging prefix stays too: both the prefix and being a folder
// count.
TEST_F(PruneTest, InstallationRemovesOnlyStagingFolders) {
    const std::set<std::string> before = everything();
    test::writeFile(versions + "/.stage-file", "a file, not a staging folder");
    removeAbandonedStaging(versions);
    std::set<std::string> expected = before;
    expected.erase("versions/.stage-abc123");
    expected.insert("versions/.stage-file");
    EXPECT_EQ(everything(), expected);
}

}  // namespace
}  // namespace zort
