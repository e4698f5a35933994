/*
 * Makes the raw renameat2 system call with paths resolved from the working directory unless
 * absolute.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/rename.hpp"

namespace zort::platform {

Status renameExclusive(const std::string& from, const std::string& to) {
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        // errno is saved first, before building the error can overwrite it.
        int e = errno;
        return Error::system("rename", from, to, e);
    }
    return {};
}

}  // namespace zort::platform
