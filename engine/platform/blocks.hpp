#pragma once
// The space a file would give back if it went: its own blocks, not those it shares with a
// clone or a snapshot. Blocks a file shares come back only when every sharer goes, which a
// single file cannot tell, so they are left out and the count says it is a lower bound.
#include <cstdint>
#include <string>

#include "base/error.hpp"

namespace zort::platform {

/// What deleting one file's last link would free.
struct OwnBlocks {
    int64_t bytes = 0;    ///< blocks no other file shares
    bool shared = false;  ///< some blocks are shared and were left out: `bytes` is a lower bound
};

/// The blocks of the regular file open on `fd` (read access) that it shares with no other
/// file, `allocated` being its st_blocks * 512. Linux: `allocated` less the extents FIEMAP
/// flags FIEMAP_EXTENT_SHARED; a file system without FIEMAP shares nothing, so `allocated`.
/// macOS: the private size of the file (getattrlist ATTR_CMNEXT_PRIVATESIZE) on a volume that
/// reports one (APFS), `allocated` elsewhere. Fails with the system's error naming the
/// operation and `path` ("ioctl FS_IOC_FIEMAP <path>: ...").
Result<OwnBlocks> ownBlocks(int fd, const std::string& path, int64_t allocated);

}  // namespace zort::platform
