#include <fcntl.h>
#include <fts.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.hpp"
#include "platform/durability.hpp"

namespace zort::platform {

// No call flushes a whole volume here, so every file and folder is flushed on its own;
// F_FULLFSYNC asks the drive to empty its cache too, which fsync alone does not on this system.
Status syncTree(const std::string& root) {
    char* paths[] = {const_cast<char*>(root.c_str()), nullptr};
    FTS* fts = ::fts_open(paths, FTS_PHYSICAL | FTS_NOCHDIR, nullptr);
    if (!fts) return Error::fromErrno();
    Status result;
    while (FTSENT* e = ::fts_read(fts)) {
        if (e->fts_info != FTS_F && e->fts_info != FTS_DP) continue;
        Fd fd(::open(e->fts_path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid() || ::fcntl(fd.get(), F_FULLFSYNC) != 0) {
            result = Error::fromErrno();
            break;
        }
    }
    ::fts_close(fts);
    return result;
}

}  // namespace zort::platform
