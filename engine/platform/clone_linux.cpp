#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "platform/clone.hpp"

namespace zort::platform {

Result<NewCopy> createCopy(int source, const std::string& destination, unsigned mode) {
    NewCopy copy;
    copy.fd = Fd(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!copy.fd.valid()) return Error::fromErrno("open", destination);
    // The whole file in one call: the new file shares the source's extents, copy-on-write.
    // A refusal (another file system, no reflink, a swap file) may still have remapped part
    // of the file; the caller's copy then writes every byte over it from the start, and the
    // read-back of the copy proves the result either way.
    copy.cloned = ::ioctl(copy.fd.get(), FICLONE, source) == 0;
    return copy;
}

}  // namespace zort::platform
