/*
 * Checks the moves that put a staged installation on the desktop, keep the earlier one as a backup
 * and bring it back. An installation is recognised by the text of its integrity.json, and the
 * tests compare that text before and after to see which tree ended up where. prepareDesktop
 * decides how to start, finishDesktop performs the switch, rollbackDesktop reverses it, and
 * finishRollback completes a reversal that stopped halfway. Refusals must leave the trees in
 * place, a failed second move must be undone, and a move that was made but not confirmed by the
 * disk must be kept and reported. Failures that depend on folder modes run in a child process
 * without root's rights.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "support/installs.hpp"
#include "support/tempdir.hpp"
#include "transaction/placement.hpp"

namespace zort {
namespace {

using test::exists;
using test::makeInstall;

// B is the build a plan installs, P the one it upgrades, X anything else.
const std::string B = R"({"build":"B"})", P = R"({"build":"P"})", X = R"({"build":"X"})";

// The tests rely on an empty result when the folder or the file is missing, so "" in a table means
// that no installation is there.
std::string identityOf(const std::string& folder) {
    return test::readFile(folder + "/System/licensing/integrity.json");
}

class PlacementTest : public ::testing::Test {
public:
    test::TempDir root;
    std::string desktop, versions, product, backup, staging;
    Plan plan = test::planFor(B, P);
    // Sets the paths but creates neither product, backup nor staging; each test makes the ones it
    // needs. Everything lies under one temporary root, so renames stay on one file system. The
    // backup's name carries the previous build from the plan.
    void SetUp() override {
        desktop = root / "Desktop";
        versions = root / "versions";
        test::makeDirs(desktop);
        test::makeDirs(versions);
        product = desktop + "/Зорт";
        backup = versions + "/desktop-backup-" + plan.PreviousBuild;
        staging = versions + "/.stage-x";
    }
    // Runs `body` in a child process without the rights of root, on a tree it owns, so that
    // folder modes refuse renames as they would for any user; returns the child's exit status.
    int asUser(const std::function<int()>& body) {
        ::chmod(root.path().c_str(), 0755);
        // lchown changes a link itself and not its target. The results of the ownership calls are
        // ignored: without root they change nothing, and the tree then already belongs to the user
        // running the test.
        for (auto& e : std::filesystem::recursive_directory_iterator(root.path()))
            ::lchown(e.path().c_str(), 65534, 65534);
        ::lchown(root.path().c_str(), 65534, 65534);
        // body works on a copy of the process. Its changes on disk remain, but changes to
        // variables are lost, so results have to come back through the exit status or a file.
        pid_t pid = ::fork();
        if (pid == 0) {
            // 100 stands for a failed change of user and 101, below, for a child ended by a
            // signal, so a body should return neither. _exit also keeps the child from running the
            // fixture's destructors, which would remove the tree.
            if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) _exit(100);
            _exit(body());
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
    }
};

TEST_F(PlacementTest, PrepareDecidesFreshUpgradeOrRefusal) {
    struct Case {
        const char* name;
        std::function<void(PlacementTest&)> setup;
        int want;  // 0 fresh, 1 upgrade, 2 already present, 3 occupied
        const char* productAfter;  // identity text expected in the product folder afterwards, "" none
    };
    // The outcome depends on what stands at the product path first. The previous build means an
    // upgrade, this build means nothing to do, and anything else there is occupied, even an empty
    // folder. The backup comes into play when the path is free: if it holds the previous build, it
    // is moved back and the run counts as an upgrade.
    const std::vector<Case> cases = {
        {"nothing there", [](auto&) {}, 0, ""},
        {"previous build", [](auto& t) { makeInstall(t.product, P); }, 1, P.c_str()},
        {"this build", [](auto& t) { makeInstall(t.product, B); }, 2, B.c_str()},
        {"another build", [](auto& t) { makeInstall(t.product, X); }, 3, X.c_str()},
        {"empty folder", [](auto& t) { test::makeDirs(t.product); }, 3, ""},
        {"plain file", [](auto& t) { test::writeFile(t.product, "mine"); }, 3, ""},
        {"link to the previous build",
         [](auto& t) {
             // The link leads to a genuine previous build, and the name still counts as occupied.
             // The path itself must be a folder; following the link would accept an installation
             // that lies elsewhere.
             makeInstall(t.root / "elsewhere", P);
             ASSERT_EQ(::symlink((t.root / "elsewhere").c_str(), t.product.c_str()), 0);
         },
         3, ""},
        {"interrupted switch: backup holds the previous build", [](auto& t) { makeInstall(t.backup, P); }, 1, P.c_str()},
        {"backup of another build stays where it is", [](auto& t) { makeInstall(t.backup, X); }, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(product);
        std::filesystem::remove_all(backup);
        std::filesystem::remove_all(root / "elsewhere");
        c.setup(*this);
        auto r = prepareDesktop(product, backup, plan);
        switch (c.want) {
        case 0: EXPECT_TRUE(r); if (r) { EXPECT_EQ(*r, DesktopStart::Fresh); } break;
        case 1: EXPECT_TRUE(r); if (r) { EXPECT_EQ(*r, DesktopStart::Upgrade); } break;
        case 2: EXPECT_FALSE(r); if (!r) { EXPECT_EQ(r.error().text(), "release already present; nothing overwritten"); } break;
        case 3:
            EXPECT_FALSE(r);
            if (!r) { EXPECT_EQ(r.error().text(), "desktop name occupied; nothing overwritten: " + product); }
            break;
        }
        // An empty expectation skips the comparison, so for the empty folder, the plain file and
        // the link the returned error is what gets checked.
        if (*c.productAfter) {
            EXPECT_EQ(identityOf(product), c.productAfter);
        }
    }
    // The other build's backup was left in place, and nothing was moved into the product folder.
    EXPECT_EQ(identityOf(backup), X);
    EXPECT_FALSE(exists(product));
}

TEST_F(PlacementTest, PrepareWithoutAPreviousBuildNeverRepairs) {
    // With no previous build the backup path ends in a bare hyphen. A real installation is put
    // there to show that an empty build matches nothing and the start stays fresh.
    plan.PreviousBuild = "";
    makeInstall(versions + "/desktop-backup-", P);
    auto r = prepareDesktop(product, versions + "/desktop-backup-", plan);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, DesktopStart::Fresh);
    EXPECT_FALSE(exists(product));
}

TEST_F(PlacementTest, FreshCommitAndUpgradeCommit) {
    makeInstall(staging, B);
    ASSERT_TRUE(finishDesktop(staging, product, backup, DesktopStart::Fresh, plan));
    EXPECT_EQ(identityOf(product), B);
    EXPECT_FALSE(exists(staging));

    std::filesystem::remove_all(product);
    // The upgrade makes two moves, product to backup and then staging to product.
    makeInstall(product, P);
    // The user's own file travels with the whole folder into the backup; it is not carried over
    // into the new version.
    test::writeFile(product + "/Workspaces/doc.txt", "mine");
    makeInstall(staging, B);
    ASSERT_TRUE(finishDesktop(staging, product, backup, DesktopStart::Upgrade, plan));
    EXPECT_EQ(identityOf(product), B);
    EXPECT_EQ(identityOf(backup), P);
    EXPECT_EQ(test::readFile(backup + "/Workspaces/doc.txt"), "mine");
}

TEST_F(PlacementTest, CommitRefusalsMoveNothing) {
    struct Case {
        const char* name;
        std::function<void(PlacementTest&)> setup;
        DesktopStart start;
        std::string error;
        int errnum;
    };
    // The checks run before the first move: the staged tree must be the plan's build, and for an
    // upgrade the product must still be the previous one. An errnum of 0 marks a refusal by these
    // checks, EEXIST one by the move itself.
    const std::vector<Case> cases = {
        {"staged tree of another build", [](auto& t) { makeInstall(t.staging, X); makeInstall(t.product, P); },
         DesktopStart::Upgrade, "staged installation identity mismatch", 0},
        {"product replaced while downloading", [](auto& t) { makeInstall(t.staging, B); makeInstall(t.product, X); },
         DesktopStart::Upgrade, "installation changed before switch", 0},
        {"backup path taken",
         [](auto& t) {
             // The backup folder is empty, and a plain rename would replace an empty folder
             // without an error. The expected EEXIST therefore requires a move that refuses an
             // existing target, and the fresh commit below rests on the same rule.
             makeInstall(t.staging, B);
             makeInstall(t.product, P);
             test::makeDirs(t.backup);
         },
         DesktopStart::Upgrade,
         "cannot preserve previous installation: " + Error::system("rename", product, backup, EEXIST).text(), EEXIST},
        {"fresh commit onto a product folder that appeared meanwhile",
         [](auto& t) { makeInstall(t.staging, B); test::makeDirs(t.product); }, DesktopStart::Fresh,
         "desktop placement failed: " + Error::system("rename", staging, product, EEXIST).text(), EEXIST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto& p : {product, backup, staging}) std::filesystem::remove_all(p);
        c.setup(*this);
        // Taken after the setup and compared after the call. In the second case, for example, the
        // product must still read X and the staged tree B.
        std::string productBefore = identityOf(product), stagingBefore = identityOf(staging);
        auto r = finishDesktop(staging, product, backup, c.start, plan);
        EXPECT_FALSE(r);
        if (!r) { EXPECT_EQ(r.error().text(), c.error); }
        if (!r && c.errnum) {
            EXPECT_TRUE(r.error().is(c.errnum));
        }
        EXPECT_EQ(identityOf(product), productBefore);
        EXPECT_EQ(identityOf(staging), stagingBefore);
    }
}

TEST_F(PlacementTest, FailedMoveOfTheStagedTreePutsThePreviousBuildBack) {
    makeInstall(product, P);
    makeInstall(staging, B);
    // A folder that may not be written cannot be moved to another parent (its ".." changes).
    ASSERT_EQ(::chmod(staging.c_str(), 0555), 0);
    // Product to backup succeeds, since both parent folders can be written. Staging to product
    // then fails with EACCES, and the backup has to be moved back. The child returns 1 for an
    // unexpected success, 2 for a wrong message and 3 for an error that does not count as a
    // permission problem.
    int status = asUser([&] {
        auto r = finishDesktop(staging, product, backup, DesktopStart::Upgrade, plan);
        if (r) return 1;
        if (r.error().text() != "desktop placement failed: " + Error::system("rename", staging, product, EACCES).text())
            return 2;
        return r.error().isPermission() ? 0 : 3;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(identityOf(product), P);
    // A missing backup shows that the first move was reversed and the previous build was not
    // merely copied back.
    EXPECT_FALSE(exists(backup));
    EXPECT_EQ(identityOf(staging), B);
}

TEST_F(PlacementTest, RollbackSwapsAndSetsTheCurrentBuildAside) {
    makeInstall(product, B);
    makeInstall(backup, P);
    const std::string rejected = versions + "/rejected-" + plan.Build + "-1700000000";
    // Two moves in this order: the current build goes to the rejected path, which frees the
    // product path, and the backup takes its place. Nothing is deleted, so the set-aside build can
    // still be found.
    ASSERT_TRUE(rollbackDesktop(product, backup, rejected, plan));
    EXPECT_EQ(identityOf(product), P);
    EXPECT_EQ(identityOf(rejected), B);
    EXPECT_FALSE(exists(backup));
    // A second rollback finds the previous build in place and nothing to return to.
    auto again = rollbackDesktop(product, backup, versions + "/rejected-2", plan);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "verified rollback is unavailable; current files were not changed");
}

TEST_F(PlacementTest, RollbackRefusalsMoveNothing) {
    const std::string rejected = versions + "/rejected-r";
    const std::string unavailable = "verified rollback is unavailable; current files were not changed";
    struct Case {
        const char* name;
        std::function<void(PlacementTest&)> setup;
        std::string error;
    };
    // The first three rows share one message because both trees are checked together: the product
    // must be the plan's build and the backup the previous one. The last row has both right and
    // fails on the path where the current build would be kept; an empty file is enough to occupy
    // it.
    const std::vector<Case> cases = {
        {"no backup", [](auto& t) { makeInstall(t.product, B); }, unavailable},
        {"backup of another build", [](auto& t) { makeInstall(t.product, B); makeInstall(t.backup, X); }, unavailable},
        {"product of another build", [](auto& t) { makeInstall(t.product, X); makeInstall(t.backup, P); }, unavailable},
        {"rejected path taken by a file",
         [&](auto& t) {
             makeInstall(t.product, B);
             makeInstall(t.backup, P);
             test::writeFile(rejected, "");
         },
         "rollback preservation path is occupied; current files were not changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto& p : {product, backup, rejected}) std::filesystem::remove_all(p);
        c.setup(*this);
        std::string productBefore = identityOf(product), backupBefore = identityOf(backup);
        auto r = rollbackDesktop(product, backup, rejected, plan);
        EXPECT_FALSE(r);
        if (!r) { EXPECT_EQ(r.error().text(), c.error); }
        EXPECT_EQ(identityOf(product), productBefore);
        EXPECT_EQ(identityOf(backup), backupBefore);
    }
    Plan noPrevious = plan;
    noPrevious.PreviousBuild = "";
    // The last row left the right product and the right backup behind. With the occupied path
    // cleared, the empty previous build is the one reason left for a refusal.
    std::filesystem::remove_all(rejected);
    auto r = rollbackDesktop(product, backup, rejected, noPrevious);
    EXPECT_EQ(r.error().text(), unavailable);
}

TEST_F(PlacementTest, ARollbackCutShortBetweenItsMovesIsFinishedByOneMove) {
    struct Case {
        const char* name;
        std::function<void(PlacementTest&)> setup;
        bool finished;
        const char* productAfter;  // identity text in the product folder afterwards, "" none
    };
    // Just one state counts as a rollback cut short: no entry at the product path and a real
    // folder with the previous build at the backup path. An empty product folder already rules it
    // out, and so does a backup that is a link.
    const std::vector<Case> cases = {
        {"no product folder, backup holds the previous build", [](auto& t) { makeInstall(t.backup, P); }, true,
         P.c_str()},
        {"no product folder, backup of another build", [](auto& t) { makeInstall(t.backup, X); }, false, ""},
        {"no product folder, no backup", [](auto&) {}, false, ""},
        {"a backup linked in place", [](auto& t) {
             makeInstall(t.root / "elsewhere", P);
             ASSERT_EQ(::symlink((t.root / "elsewhere").c_str(), t.backup.c_str()), 0);
         }, false, ""},
        {"the build in place: an ordinary rollback", [](auto& t) { makeInstall(t.product, B); makeInstall(t.backup, P); },
         false, B.c_str()},
        {"an empty product folder", [](auto& t) { test::makeDirs(t.product); makeInstall(t.backup, P); }, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto& p : {product, backup, root / "elsewhere"}) std::filesystem::remove_all(p);
        c.setup(*this);
        const std::string backupBefore = identityOf(backup);
        auto r = finishRollback(product, backup, plan);
        // Having nothing to finish is a normal answer, false and not an error, so a caller can go
        // on to an ordinary rollback.
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(*r, c.finished);
        EXPECT_EQ(identityOf(product), c.productAfter);
        if (c.finished)
            EXPECT_FALSE(exists(backup));
        else
            EXPECT_EQ(identityOf(backup), backupBefore);
    }
    Plan noPrevious = plan;
    noPrevious.PreviousBuild = "";
    // Recreates the state that gave true in the first row, so the different answer comes from the
    // missing previous build.
    std::filesystem::remove_all(product);
    makeInstall(backup, P);
    auto r = finishRollback(product, backup, noPrevious);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_FALSE(exists(product));
}

TEST_F(PlacementTest, FailedReturnOfTheBackupRestoresTheCurrentBuild) {
    makeInstall(product, B);
    makeInstall(backup, P);
    const std::string rejected = versions + "/rejected-r";
    // Without write permission the backup cannot move to another parent folder, so the second of
    // the two moves fails after the current build has already gone to the rejected path.
    ASSERT_EQ(::chmod(backup.c_str(), 0555), 0);
    int status = asUser([&] {
        auto r = rollbackDesktop(product, backup, rejected, plan);
        if (r) return 1;
        // The message promises that the current installation was restored, and the identities
        // below hold it to that: the product reads B again and the rejected path is empty. The
        // child returns 1 for an unexpected success and 2 for another text.
        return r.error().text() == "rollback stopped; current installation restored: " +
                                       Error::system("rename", backup, product, EACCES).text()
                   ? 0
                   : 2;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(identityOf(product), B);
    EXPECT_EQ(identityOf(backup), P);
    EXPECT_FALSE(exists(rejected));
}

// A folder its owner may write and enter but not read: a rename in it succeeds, and the flush
// that follows, which must open it, fails. The move is done; only the disk's word is missing.
TEST_F(PlacementTest, AMoveTheDiskDidNotConfirmIsKeptAndSaid) {
    // A third parent folder beside desktop and versions. It lets a case give the two moves
    // different folders, so that the failed flush can be placed after the second move alone.
    const std::string elsewhere = root / "elsewhere", rejected = elsewhere + "/rejected-r";
    const std::string unreadable = "the disk did not confirm the move: ";
    auto refused = [](const std::string& folder) { return Error::system("open", folder, EACCES).text(); };
    struct Case {
        const char* name;
        std::function<void(PlacementTest&)> setup;
        // The folder that loses its read permission once setup is done. Which move touches it
        // first decides how far the operation gets before it stops.
        std::string unreadableFolder;
        std::function<Status(PlacementTest&)> run;
        std::string error;
        std::string productAfter, backupAfter, stagingAfter, rejectedAfter;  // identities, "" none
    };
    const std::vector<Case> cases = {
        {"fresh commit", [](auto& t) { makeInstall(t.staging, B); }, desktop,
         [](auto& t) { return finishDesktop(t.staging, t.product, t.backup, DesktopStart::Fresh, t.plan); },
         "the new version is in place, but " + unreadable + refused(desktop), B, "", "", ""},
        {"upgrade commit, the staged tree's folder unreadable",
         [&](auto& t) {
             makeInstall(t.product, P);
             // Staged outside versions on purpose. The first move touches desktop and versions,
             // which can be flushed; the second leaves this folder and fails to confirm. Both
             // moves are done by then, so the message names both places.
             t.staging = elsewhere + "/.stage-x";
             makeInstall(t.staging, B);
         },
         elsewhere,
         [](auto& t) { return finishDesktop(t.staging, t.product, t.backup, DesktopStart::Upgrade, t.plan); },
         "the new version is in place and the previous one is at " + backup + ", but " + unreadable +
             refused(elsewhere),
         B, P, "", ""},
        {"upgrade commit, the desktop unreadable",
         [](auto& t) {
             // Here the first move already touches the unreadable desktop. The operation stops at
             // that point: the previous build stays in the backup, the staged tree stays where it
             // was and the product path is empty. The second move is not tried and the first is
             // not undone.
             makeInstall(t.product, P);
             makeInstall(t.staging, B);
         },
         desktop,
         [](auto& t) { return finishDesktop(t.staging, t.product, t.backup, DesktopStart::Upgrade, t.plan); },
         "installation stopped; the previous version is at " + backup + ", but " + unreadable + refused(desktop), "",
         P, B, ""},
        {"rollback, the backup's folder unreadable",
         [](auto& t) {
             // The rejected path lies in elsewhere, so setting the current build aside does not
             // touch versions. That folder is reached by the second move, and the rollback is
             // complete when its flush fails.
             makeInstall(t.product, B);
             makeInstall(t.backup, P);
         },
         versions, [&](auto& t) { return rollbackDesktop(t.product, t.backup, rejected, t.plan); },
         "the previous version is in place and the current one is at " + rejected + ", but " + unreadable +
             refused(versions),
         P, "", "", B},
        {"rollback, the desktop unreadable",
         [](auto& t) {
             // The counterpart of the stopped upgrade: the current build has reached the rejected
             // path, the backup has not moved, and the product path is empty.
             makeInstall(t.product, B);
             makeInstall(t.backup, P);
         },
         desktop, [&](auto& t) { return rollbackDesktop(t.product, t.backup, rejected, t.plan); },
         "rollback stopped; the current version is at " + rejected + ", but " + unreadable + refused(desktop), "", P,
         "", B},
        {"a rollback cut short, finished", [](auto& t) { makeInstall(t.backup, P); }, desktop,
         [](auto& t) -> Status {
             // Turns the result into a Status for the table. A success is returned as an error
             // with its own text, which cannot equal the expected message and so fails the case.
             auto r = finishRollback(t.product, t.backup, t.plan);
             if (!r) return r.error();
             return Error("finished without an error");
         },
         "the previous version is in place, but " + unreadable + refused(desktop), P, "", "", ""},
        {"a backup put back before a switch", [](auto& t) { makeInstall(t.backup, P); }, desktop,
         [](auto& t) -> Status {
             // With no product folder, preparing moves the backup into place. That move is already
             // made when the flush fails, so the previous build is expected at the product path
             // although the call returns an error.
             auto r = prepareDesktop(t.product, t.backup, t.plan);
             if (!r) return r.error();
             return Error("prepared without an error");
         },
         "the previous version was put back, but " + unreadable + refused(desktop), P, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folders themselves are made anew, not just emptied, so that the owner and mode set
        // by the previous case do not carry over.
        for (auto& folder : {desktop, versions, elsewhere}) {
            ::chmod(folder.c_str(), 0755);
            std::filesystem::remove_all(folder);
            test::makeDirs(folder);
        }
        // Reset before setup because one case points staging at another folder, and the change
        // would otherwise last into the later cases.
        staging = versions + "/.stage-x";
        c.setup(*this);
        // 0300 leaves the owner write and search permission. It is set after setup, which still
        // works with the normal mode.
        ASSERT_EQ(::chmod(c.unreadableFolder.c_str(), 0300), 0);
        const std::string said = root / "said";
        // The exit status has room for a small number, so the child leaves the error text in a
        // file for the parent to compare. The file lies directly in root, whose mode the cases do
        // not change and which asUser hands to the child's user.
        int status = asUser([&] {
            Status r = c.run(*this);
            test::writeFile(said, r ? "no error" : r.error().text());
            return 0;
        });
        ASSERT_EQ(status, 0);
        EXPECT_EQ(test::readFile(said), c.error);
        ::chmod(c.unreadableFolder.c_str(), 0755);
        // The four identities together show that the moves made before the failure were kept, with
        // no build lost or present twice.
        EXPECT_EQ(identityOf(product), c.productAfter);
        EXPECT_EQ(identityOf(backup), c.backupAfter);
        EXPECT_EQ(identityOf(staging), c.stagingAfter);
        EXPECT_EQ(identityOf(rejected), c.rejectedAfter);
    }
}

}  // namespace
}  // namespace zort
