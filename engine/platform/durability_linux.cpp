#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fd.hpp"
#include "platform/durability.hpp"

namespace zort::platform {

namespace {
Error failed(const char* op, const std::string& path, int e) {
    return Error::system(e, format("%s %s: %s", op, path, std::strerror(e)));
}
}  // namespace

Status flushFile(int, const std::string&) { return {}; }

// One syncfs of the volume is far cheaper than a flush per file and covers them all.
Status flushVolume(const std::string& root) {
    Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return failed("open", root, errno);
    if (::syncfs(fd.get()) != 0) return failed("syncfs", root, errno);
    return {};
}

}  // namespace zort::platform
