#include <fcntl.h>
#include <unistd.h>

#include "base/fd.hpp"
#include "platform/durability.hpp"

namespace zort::platform {

Status syncTree(const std::string& root) {
    Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return Error::fromErrno("open", root);
    if (::syncfs(fd.get()) != 0) return Error::fromErrno("syncfs", root);
    return {};
}

}  // namespace zort::platform
