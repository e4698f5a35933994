#include "filetree/migrate.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <deque>

#include "base/format.hpp"
#include "base/hexdigest.hpp"
#include "filetree/fsops.hpp"
#include "filetree/hashing.hpp"
#include "filetree/identity.hpp"
#include "platform/readahead.hpp"

namespace zort {

namespace {

// How far ahead of the copy being hashed the next ones are asked for: enough small documents
// to keep the disk busy, and never more memory than a few large ones take.
constexpr size_t readAheadFiles = 256;
constexpr long long readAheadBytes = 64LL << 20;

Status checkPreviousBuild(const std::string& previousRoot, const std::string& previousBuild) {
    if (!isHexDigest(previousBuild)) return Error("unexpected previous build");
    const FolderIdentity identity = TRY(readIdentity(previousRoot));
    if (!identity.present) return Error("missing previous build identity");
    if (identity.digest != previousBuild) return Error("previous build identity mismatch");
    return {};
}

Status verifyCopy(const std::string& newRoot, const std::string& key, const std::string& digest) {
    std::string copy = newRoot + "/" + key;
    struct stat st;
    if (::lstat(copy.c_str(), &st) != 0) return Error::system("lstat", copy, errno);
    auto again = regularHash(copy, st);
    if (!again || *again != digest) return Error(format("copy verification failed: %s", key));
    return {};
}

}  // namespace

Status migrateDesktopDocuments(const std::string& previousRoot, const std::string& newRoot,
                               const std::string& previousBuild, const MigrationProbe& probe,
                               DocumentStamps* stamps, Progress* progress) {
    TRY(checkPreviousBuild(previousRoot, previousBuild));
    // The staging folder lies deeper than most product folders: a tree that the product
    // folder holds may not fit there. Found before anything is copied, not halfway through,
    // by the listing that also counts the files for the progress lines.
    const int64_t files = TRY(documentFileCount(previousRoot, newRoot));
    // The copying pass records each file as it read it; the checking pass reads the sources
    // again, so a change between or during the passes shows as a difference.
    int64_t copiedFiles = 0, checkedFiles = 0;
    Inventory copied = TRY(inventory(previousRoot, newRoot, probe.whileCopying, stamps, [&] {
        if (progress) progress->fileCount(lines::copying, ++copiedFiles, files);
    }));
    if (probe.betweenPasses) probe.betweenPasses();
    // Checking counts both the second reading of the sources and the read-back of the copies.
    auto checking = [&] {
        if (progress) progress->fileCount(lines::checkingCopies, ++checkedFiles, 2 * files);
    };
    Inventory checked = TRY(inventory(previousRoot, "", {}, nullptr, checking));
    if (probe.beforeReadback) probe.beforeReadback();
    if (copied.size() != checked.size()) return Error("documents changed during update; close editors and retry");
    // The copies are the one thing not yet in memory, clones least of all: the next few are
    // asked for while one is hashed, so the disk and the processor work at the same time.
    // The window holds the file being hashed and the ones after it that were asked for.
    auto ahead = copied.begin();
    std::deque<long long> window;
    long long windowBytes = 0;
    for (const auto& [key, value] : copied) {
        auto it = checked.find(key);
        if (it == checked.end() || it->second != value) return Error(format("changed during update: %s", key));
        if (value == "dir") continue;
        for (; ahead != copied.end() && (window.empty() || (window.size() < readAheadFiles && windowBytes < readAheadBytes));
             ++ahead) {
            if (ahead->second == "dir") continue;
            window.push_back(platform::readAhead(newRoot + "/" + ahead->first));
            windowBytes += window.back();
        }
        checking();
        TRY(verifyCopy(newRoot, key, value));
        windowBytes -= window.front();
        window.pop_front();
    }
    return {};
}

}  // namespace zort
