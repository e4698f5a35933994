// Upgrades on file systems the test makes: on XFS with reflink the carried documents share
// their blocks with the previous build's, on ext4 they are copied; every proof holds on both,
// and the user is told how far the copy and the check are.
#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "support/fstools.hpp"
#include "support/loopvolume.hpp"

namespace zort::e2e {
namespace {

using namespace zort::test;

class UpgradeOnVolume : public WholeRun, public ::testing::WithParamInterface<const char*> {};

TEST_P(UpgradeOnVolume, CarriesDocumentsAsClonesWhereTheVolumeCan) {
    const bool shares = std::string(GetParam()) == "xfs";
    LoopVolume volume(GetParam(), 320, home.home);
    ASSERT_EQ(volume.error(), "");
    makeDirs(home.desktop, 0700);
    ASSERT_NO_FATAL_FAILURE(installFirstWithDocuments());

    auto r = run("second", {"--no-reveal"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(inOrder(journalLines(r.out), {"Перенос и проверка ваших рабочих пространств и библиотеки…",
                                              "Перенос: файл 1 из 7", "Проверка копий: файл 1 из 14", "",
                                              "Зорт установлен."}));
    const std::string backup = home.backup(plan2());
    expectCopiedDocuments(home.product, backup);
    expectOriginalDocuments(backup);
    for (const auto& d : sampleDocuments()) {
        SCOPED_TRACE(d.path);
        const long long shared = sharedBytes(home.product + "/" + d.path);
        if (shares) {
            EXPECT_EQ(shared, static_cast<long long>((d.content.size() + 4095) / 4096 * 4096));
        } else {
            EXPECT_EQ(shared, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(WholeRun, UpgradeOnVolume, ::testing::Values("xfs", "ext4"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace zort::e2e
