// Room for the run, asked before the first byte is downloaded, on file systems the test makes:
// on ext4 the document copies take their full size and a volume too full for them is refused
// with nothing downloaded; on XFS with reflink the copies are clones and the same volume passes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "base/fd.hpp"
#include "base/format.hpp"
#include "e2e/harness.hpp"
#include "product/journal.hpp"
#include "support/fstools.hpp"
#include "support/loopvolume.hpp"

namespace zort::e2e {
namespace {

using namespace zort::test;

std::string randomText(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

// The components the second build adds to the cache: all it downloads over the first.
int64_t secondBuildDownload() {
    int64_t sum = 0;
    for (const Asset& a : plan2().Assets)
        if (std::none_of(plan1().Assets.begin(), plan1().Assets.end(),
                         [&](const Asset& o) { return o.SHA256 == a.SHA256; }))
            sum += a.Size;
    return sum;
}

class RoomOnVolume : public WholeRun, public ::testing::WithParamInterface<const char*> {};

TEST_P(RoomOnVolume, DocumentCopiesCountWhereTheVolumeCannotClone) {
    const std::string kind = GetParam();
    const bool clones = kind == "xfs";
    LoopVolume disk(kind, 400, home.home);
    ASSERT_EQ(disk.error(), "");
    makeDirs(home.desktop, 0700);
    ASSERT_NO_FATAL_FAILURE(installFirstWithDocuments());
    constexpr int64_t documents = 96 << 20;  // more than the plan's recommended free space
    writeFile(home.product + "/Workspaces/Отчёт/данные.bin", randomText(documents, 7), 0644);
    {
        Fd root(::open(home.home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_EQ(::syncfs(root.get()), 0);
    }
    // Room for the documents, not for the documents and the download together.
    const int64_t download = secondBuildDownload();
    ASSERT_GT(download, 0);
    const int64_t filler = disk.freeBytes() - documents - download / 2;
    ASSERT_GT(filler, 0);
    {
        Fd fd(::open((home.home + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd.valid());
        ASSERT_EQ(::fallocate(fd.get(), 0, 0, filler), 0);
    }
    const int64_t free = disk.freeBytes();
    const Tree before = snapshot(home.product);

    auto r = run("second", {"--no-reveal"});
    if (clones) {
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(holds(home.product, plan2().Build));
        return;
    }
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(server.log(), std::vector<std::string>{}) << "refused before any download";
    EXPECT_EQ(supportCode(r.err), "ZORT-INSTALL-NO-SPACE") << r.err;
    // The documents' sizes as the copies take them: whole 4 KiB blocks of each.
    int64_t copies = 0;
    for (const auto& d : sampleDocuments()) copies += static_cast<int64_t>((d.content.size() + 4095) / 4096 * 4096);
    copies += documents;
    EXPECT_EQ(details(r.err), format("not enough free space: needs %d bytes (download %d, document copies %d), %d free",
                                     download + copies, download, copies, free));
    EXPECT_TRUE(inOrder(journalLines(r.out),
                        {format("Для этой установки нужно %s: загрузка %s и копии ваших документов %s. Сейчас свободно: %s.",
                                volume(download + copies), volume(download), volume(copies), volume(free))}))
        << r.out;
    EXPECT_EQ(snapshot(home.product), before);
    EXPECT_EQ(home.stagingFolders(), std::vector<std::string>{}) << "the clone probe leaves nothing";
}

INSTANTIATE_TEST_SUITE_P(WholeRun, RoomOnVolume, ::testing::Values("ext4", "xfs"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace zort::e2e
