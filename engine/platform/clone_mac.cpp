#include <fcntl.h>
#include <sys/attr.h>
#include <sys/clonefile.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/clone.hpp"

namespace zort::platform {

namespace {

// A clone carries the source's extended attributes and times; a copy of a document carries
// neither, whichever way it was made.
void dropCarriedMetadata(int fd) {
    ssize_t size = ::flistxattr(fd, nullptr, 0, XATTR_NOFOLLOW);
    if (size > 0) {
        std::vector<char> names(static_cast<size_t>(size));
        size = ::flistxattr(fd, names.data(), names.size(), XATTR_NOFOLLOW);
        for (ssize_t at = 0; size > 0 && at < size;) {
            const char* name = names.data() + at;
            ::fremovexattr(fd, name, XATTR_NOFOLLOW);
            at += static_cast<ssize_t>(std::char_traits<char>::length(name)) + 1;
        }
    }
    ::futimens(fd, nullptr);
}

}  // namespace

Result<NewCopy> createCopy(int source, const std::string& destination, unsigned mode) {
    NewCopy copy;
    // fclonefileat creates the destination itself and fails with EEXIST when anything is there,
    // a link included: as exclusive as the open below.
    if (::fclonefileat(source, AT_FDCWD, destination.c_str(), CLONE_NOFOLLOW | CLONE_NOOWNERCOPY) == 0) {
        copy.fd = Fd(::open(destination.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!copy.fd.valid()) return Error::fromErrno("open", destination);
        ::fchmod(copy.fd.get(), mode);
        dropCarriedMetadata(copy.fd.get());
        copy.cloned = true;
        return copy;
    }
    if (errno == EEXIST) return Error::system("fclonefileat", destination, EEXIST);
    copy.fd = Fd(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!copy.fd.valid()) return Error::fromErrno("open", destination);
    return copy;
}

}  // namespace zort::platform
