// A rollback and a prune tell the user what they did only once it would survive a power cut:
// the real engine's calls, traced, show the volume flushed before the rollback's first rename
// and after the prune's last removal, before the line that reports the space freed.
#include <signal.h>

#include "e2e/harness.hpp"
#include "support/fstools.hpp"

namespace zort::e2e {
namespace {

using namespace zort::test;

// Position of the first call named `name` at or after `from`; calls.size() when there is none.
size_t firstAt(const std::vector<TracedCall>& calls, const std::string& name, size_t from = 0) {
    for (size_t k = from; k < calls.size(); ++k)
        if (calls[k].name == name) return k;
    return calls.size();
}

// The plain rollback, and one that finishes a rollback killed between its two renames.
class RollbackFlush : public WholeRun, public ::testing::WithParamInterface<bool> {};

TEST_P(RollbackFlush, FlushesTheVolumeBeforeItsFirstRename) {
    const bool cutShort = GetParam();
    ASSERT_NO_FATAL_FAILURE(installFirstWithDocuments());
    ASSERT_NO_FATAL_FAILURE(upgrade());
    const std::string log = home.logs + "/trace";
    // A document saved just before the rollback, still in the page cache.
    writeFile(home.product + "/Workspaces/Report/saved-just-now.txt", "только что сохранено", 0644);
    if (cutShort) {
        auto killed = test::run({"strace", "-f", "-qq", "-o", log, "-e", "trace=renameat2", "-e",
                                 "inject=renameat2:signal=KILL:when=2", engine("second"), "--rollback"},
                                home.options(server));
        ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
        ASSERT_FALSE(exists(home.product)) << "killed between the two renames";
    }

    auto r = test::run({"strace", "-f", "-qq", "-o", log, "-e", "trace=syncfs,renameat2", engine("second"),
                        "--rollback"},
                       home.options(server));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(holds(home.product, plan1().Build));
    const auto calls = traceOf(log);
    const size_t rename = firstAt(calls, "renameat2");
    ASSERT_LT(rename, calls.size()) << "the rollback renamed nothing";
    EXPECT_LT(firstAt(calls, "syncfs"), rename) << "no volume flush before the first rename";
}

INSTANTIATE_TEST_SUITE_P(WholeRun, RollbackFlush, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "FinishingOneCutShort" : "Plain"); });

TEST_F(WholeRun, PruneFlushesAfterItsLastRemovalBeforeItReportsTheSpaceFreed) {
    ASSERT_NO_FATAL_FAILURE(installFirst());
    ASSERT_NO_FATAL_FAILURE(upgrade());  // the first build's components and backup are spare now
    const std::string log = home.logs + "/trace";
    auto r = test::run({"strace", "-f", "-qq", "-s", "4096", "-o", log, "-e", "trace=syncfs,unlinkat,rmdir,write",
                        engine("second"), "--prune"},
                       home.options(server, "\n"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto calls = traceOf(log);
    size_t lastRemoval = calls.size(), report = calls.size();
    for (size_t k = 0; k < calls.size(); ++k) {
        if (calls[k].name == "unlinkat" || calls[k].name == "rmdir") lastRemoval = k;
        if (calls[k].name == "write" && !calls[k].strings.empty() &&
            calls[k].strings[0].find("Освобождено") != std::string::npos && report == calls.size())
            report = k;
    }
    ASSERT_LT(lastRemoval, calls.size()) << "the prune removed nothing\n" << r.out;
    ASSERT_LT(report, calls.size()) << r.out;
    ASSERT_LT(lastRemoval, report);
    const size_t flush = firstAt(calls, "syncfs", lastRemoval);
    EXPECT_LT(flush, report) << "nothing flushed between the last removal and the report";
}

}  // namespace
}  // namespace zort::e2e
