#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.hpp"
#include "platform/durability.hpp"

namespace zort::platform {

Status flushFile(int, const std::string&) { return {}; }

// One syncfs of the volume is far cheaper than a flush per file and covers them all.
Status flushVolume(const std::string& root) {
    Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return Error::fromErrno("open", root);
    if (::syncfs(fd.get()) != 0) return Error::fromErrno("syncfs", root);
    return {};
}

Status flushFolder(const std::string& dir) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return Error::fromErrno("open", dir);
    if (::fsync(fd.get()) != 0) return Error::fromErrno("fsync", dir);
    return {};
}

}  // namespace zort::platform
