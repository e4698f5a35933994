#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/blocks.hpp"

namespace zort::platform {

Result<OwnBlocks> ownBlocks(int fd, const std::string& path, int64_t allocated) {
    constexpr unsigned batch = 256;
    // struct fiemap ends in a flexible array of extents: one buffer holds the header and a batch.
    std::vector<unsigned char> buffer(sizeof(struct fiemap) + batch * sizeof(struct fiemap_extent));
    auto* map = reinterpret_cast<struct fiemap*>(buffer.data());
    int64_t shared = 0;
    uint64_t start = 0;
    for (;;) {
        std::fill(buffer.begin(), buffer.end(), 0);
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        map->fm_extent_count = batch;
        // No FIEMAP_FLAG_SYNC: blocks not yet written back are reserved, never shared, and a
        // listing should not force the writeback of every file it sizes.
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
            // tmpfs and other file systems without extent maps cannot share blocks either.
            if (errno == EOPNOTSUPP || errno == ENOTTY) return OwnBlocks{allocated, false};
            return Error::fromErrno("ioctl FS_IOC_FIEMAP", path);
        }
        if (map->fm_mapped_extents == 0) break;
        const struct fiemap_extent* extents = map->fm_extents;
        bool last = false;
        for (unsigned k = 0; k < map->fm_mapped_extents; ++k) {
            const struct fiemap_extent& e = extents[k];
            if (e.fe_flags & FIEMAP_EXTENT_SHARED) shared += static_cast<int64_t>(e.fe_length);
            last = last || (e.fe_flags & FIEMAP_EXTENT_LAST);
        }
        const struct fiemap_extent& end = extents[map->fm_mapped_extents - 1];
        if (last || end.fe_logical + end.fe_length <= start) break;
        start = end.fe_logical + end.fe_length;
    }
    // A shared extent's length is logical; a compressed one takes less on the disk than it
    // says, so the allocation bounds what can be left out.
    shared = std::min(shared, allocated);
    return OwnBlocks{allocated - shared, shared > 0};
}

}  // namespace zort::platform
