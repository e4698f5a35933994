#include "filetree/identity.hpp"

#include <sys/stat.h>

#include "filetree/hashing.hpp"
#include "filetree/paths.hpp"
#include "platform/folders.hpp"
#include "product/layout.hpp"

namespace zort {

// Every failure on the way is the answer "no": a folder we cannot prove is treated as foreign.
bool knownInstall(const std::string& folder, const Plan& plan) {
    if (!plainDir(folder)) return false;
    struct stat st;
    std::string entry = platform::join(folder, productEntryName);
    if (::lstat(entry.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) return false;
    auto identity = local(folder, identityFileName);
    if (!identity) return false;
    if (::lstat(identity->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > identitySizeLimit) return false;
    auto digest = regularHash(*identity, st);
    return digest && *digest == plan.Build;
}

}  // namespace zort
