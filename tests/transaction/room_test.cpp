/*
 * Checks the space estimate made before an installation, in its three steps: bytesToDownload
 * counts what the cache lacks, documentBytes what copies of the user's documents will take, and
 * checkRoom compares the sum with the free space. The first two read folders the test builds; the
 * last gets plain numbers, so the disk of the machine does not matter. A refusal carries two
 * texts, one for the user in the journal and one in the error.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "product/journal.hpp"
#include "support/content.hpp"
#include "support/fstools.hpp"
#include "support/tempdir.hpp"
#include "transaction/room.hpp"

namespace zort {
namespace {

TEST(Room, DownloadCountsWhatTheCacheDoesNotHoldWhole) {
    struct Case {
        const char* name;
        const char* cached;   // content under the digest, or null
        const char* partial;  // content of the partial file, or null
        // A shorter partial is subtracted: 10 - 4 = 6. A partial of 10 or 12 bytes saves nothing
        // and neither does a cached file of the wrong length, so the full 10 are counted.
        int64_t expected;
    };
    // The component is 10 bytes long.
    const Case cases[] = {{"nothing cached", nullptr, nullptr, 10},
                          {"cached whole", "0123456789", nullptr, 0},
                          {"cached with another length", "012", nullptr, 10},
                          {"partial", nullptr, "0123", 6},
                          {"partial as long as the component", nullptr, "0123456789", 10},
                          {"partial longer than the component", nullptr, "0123456789ab", 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir cache;
        Plan plan;
        Asset a;
        // The digest is that of the row's name, not of the content written below, so the row
        // cached whole gives 0 only because lengths are compared and the content is not hashed.
        a.SHA256 = test::sha256Hex(c.name);
        a.Size = 10;
        plan.Assets.push_back(a);
        Asset whole;  // a second component, always cached, counts nothing
        whole.SHA256 = test::sha256Hex("whole");
        whole.Size = 3;
        plan.Assets.push_back(whole);
        test::writeFile(cache / whole.SHA256, "abc");
        if (c.cached) test::writeFile(cache / a.SHA256, c.cached);
        if (c.partial) test::writeFile(cache / (a.SHA256 + ".part"), c.partial);
        EXPECT_EQ(bytesToDownload(cache.path(), plan), c.expected);
    }
}

TEST(Room, DocumentsCountWholeBlocksOfFilesInTheDocumentFoldersOnly) {
    test::TempDir d;
    const std::string root = d / "Зорт";
    test::writeFile(root + "/Workspaces/a.txt", "a");                     // one block
    test::writeFile(root + "/Workspaces/deep/b.bin", std::string(4097, 'b'));  // two blocks
    test::writeFile(root + "/System/Inbox/c", "");                        // nothing
    test::writeFile(root + "/System/Library/cache.db", std::string(9000, 'x'));  // not a document
    test::writeFile(d / "outside/big", std::string(100000, 'o'));
    // Following this link would add the 100000 bytes outside, 25 more blocks.
    ASSERT_EQ(::symlink((d / "outside").c_str(), (root + "/Workspaces/link").c_str()), 0);
    auto bytes = documentBytes(root);
    ASSERT_TRUE(bytes) << bytes.error().text();
    EXPECT_EQ(*bytes, 3 * 4096) << "links are not followed, other folders not counted";

    // A folder that is not there is an error naming the path, not a count of zero, so the caller
    // can tell it from a folder without documents.
    auto missing = documentBytes(d / "absent");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(ENOENT));
    EXPECT_EQ(missing.error().text(), "open " + (d / "absent") + ": No such file or directory");
}

TEST(Room, RefusalNamesBothSizesAndWhetherPruneWouldFreeEnough) {
    constexpr int64_t MiB = 1 << 20;
    struct Case {
        const char* name;
        RoomNeeded need;
        // An empty free means the space could not be learned, and the run goes on. An empty
        // reclaimable means there is no prune to offer.
        std::optional<int64_t> free, reclaimable;
        const char* out;  // "" when the run may go on
    };
    // Exactly enough passes: 10 + 5 against 15. With 14 free, 2 from prune make 16 and prune is
    // advised. With 12 free they make 14, still short, so the advice is to free the whole gap, 15
    // - 12 = 3, without counting what prune could give.
    const Case cases[] = {
        {"room enough", {10 * MiB, 5 * MiB}, 15 * MiB, std::nullopt, ""},
        {"free space unknown", {10 * MiB, 5 * MiB}, std::nullopt, std::nullopt, ""},
        {"short, prune is enough", {10 * MiB, 5 * MiB}, 14 * MiB, 2 * MiB,
         "Для этой установки нужно 15.0 МиБ: загрузка 10.0 МиБ и копии ваших документов 5.0 МиБ. Сейчас свободно: "
         "14.0 МиБ.\nZort-Setup --prune освободит 2.0 МиБ — этого хватит.\n"},
        {"short, prune is not enough", {10 * MiB, 5 * MiB}, 12 * MiB, 2 * MiB,
         "Для этой установки нужно 15.0 МиБ: загрузка 10.0 МиБ и копии ваших документов 5.0 МиБ. Сейчас свободно: "
         "12.0 МиБ.\nОсвободите ещё 3.0 МиБ и запустите установщик снова.\n"},
        {"short, download only", {10 * MiB, 0}, 9 * MiB, std::nullopt,
         "Для этой установки нужно 10.0 МиБ для загрузки. Сейчас свободно: 9.0 МиБ.\nОсвободите ещё 1.0 МиБ и "
         "запустите установщик снова.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out;
        journey j(out, false);
        auto r = checkRoom(c.need, c.free, c.reclaimable, j);
        EXPECT_EQ(out.str(), c.out);
        // Text for the user and a refusal go together: a run that may go on prints nothing.
        EXPECT_EQ(static_cast<bool>(r), std::string(c.out).empty());
        if (!r) {
            EXPECT_EQ(r.error().errnum(), ENOSPC);
            // Reading free is valid here because the rows that refuse all set it; unknown space
            // does not refuse.
            EXPECT_EQ(r.error().text(),
                      format("not enough free space: needs %d bytes (download %d, document copies %d), %d free",
                             c.need.download + c.need.documents, c.need.download, c.need.documents, *c.free));
        }
    }
}

}  // namespace
}  // namespace zort
