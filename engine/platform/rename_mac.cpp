/*
 * Makes the rename through renameatx_np, resolving relative paths from the working directory.
 */
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "platform/rename.hpp"

namespace zort::platform {

Status renameExclusive(const std::string& from, const std::string& to) {
    if (::renameatx_np(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCL) != 0) {
        // Saved at once, because later library calls may change errno.
        int e = errno;
        return Error::system("rename", from, to, e);
    }
    return {};
}

}  // namespace zort::platform
