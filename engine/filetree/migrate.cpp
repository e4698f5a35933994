#include "filetree/migrate.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/hexdigest.hpp"
#include "product/layout.hpp"
#include "filetree/fsops.hpp"
#include "filetree/hashing.hpp"
#include "filetree/paths.hpp"

namespace zort {

namespace {

Status checkPreviousBuild(const std::string& previousRoot, const std::string& previousBuild) {
    if (!isHexDigest(previousBuild)) return Error("unexpected previous build");
    TRY(plainDir(previousRoot));
    std::string identity = TRY(local(previousRoot, identityFileName));
    struct stat st;
    if (::lstat(identity.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > identitySizeLimit)
        return Error("missing previous build identity");
    auto digest = regularHash(identity, st);
    if (!digest || *digest != previousBuild) return Error("previous build identity mismatch");
    return {};
}

Status verifyCopy(const std::string& newRoot, const std::string& key, const std::string& digest) {
    std::string copy = newRoot + "/" + key;
    struct stat st;
    if (::lstat(copy.c_str(), &st) != 0) return pathError("lstat", copy, errno);
    auto again = regularHash(copy, st);
    if (!again || *again != digest) return Error(format("copy verification failed: %s", key));
    return {};
}

}  // namespace

Status migrateDesktopDocuments(const std::string& previousRoot, const std::string& newRoot,
                               const std::string& previousBuild, const MigrationProbe& probe,
                               DocumentStamps* stamps) {
    TRY(checkPreviousBuild(previousRoot, previousBuild));
    // The staging folder lies deeper than most product folders: a tree that the product
    // folder holds may not fit there. Found before anything is copied, not halfway through.
    TRY(copyPathsFit(previousRoot, newRoot));
    // The copying pass records each file as it read it; the checking pass reads the sources
    // again, so a change between or during the passes shows as a difference.
    Inventory copied = TRY(inventory(previousRoot, newRoot, probe.whileCopying, stamps));
    if (probe.betweenPasses) probe.betweenPasses();
    Inventory checked = TRY(inventory(previousRoot, ""));
    if (probe.beforeReadback) probe.beforeReadback();
    if (copied.size() != checked.size()) return Error("documents changed during update; close editors and retry");
    for (const auto& [key, value] : copied) {
        auto it = checked.find(key);
        if (it == checked.end() || it->second != value) return Error(format("changed during update: %s", key));
        if (value != "dir") TRY(verifyCopy(newRoot, key, value));
    }
    return {};
}

}  // namespace zort
