#include "filetree/identity.hpp"

#include <sys/stat.h>

#include "filetree/hashing.hpp"
#include "filetree/paths.hpp"
#include "platform/folders.hpp"
#include "product/layout.hpp"

namespace zort {

Result<FolderIdentity> readIdentity(const std::string& folder) {
    TRY(plainDir(folder));
    const std::string file = TRY(local(folder, identityFileName));
    struct stat st;
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > identitySizeLimit)
        return FolderIdentity{};
    FolderIdentity identity;
    identity.present = true;
    if (auto digest = regularHash(file, st)) identity.digest = std::move(*digest);
    return identity;
}

// Every failure on the way is the answer "no": a folder we cannot prove is treated as foreign.
bool knownInstall(const std::string& folder, const Plan& plan) {
    // The entry first: a look at one status spares reading the identity of a folder that holds
    // no product at all.
    struct stat st;
    const std::string entry = platform::join(folder, productEntryName);
    if (::lstat(entry.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    auto identity = readIdentity(folder);
    return identity && identity->digest == plan.Build;
}

}  // namespace zort
