#include <fcntl.h>
#include <stdio.h>

#include "platform/rename.hpp"

namespace zort::platform {

Status renameExclusive(const std::string& from, const std::string& to) {
    if (::renameatx_np(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCL) != 0) return Error::fromErrno();
    return {};
}

}  // namespace zort::platform
