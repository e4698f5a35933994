#pragma once
// What deleting files really gives back, and deleting them without ever following a link.
// Model files are hard-linked between the cache, the product and its backups, so the size of
// a folder says little: a file's blocks come back only when its last link goes.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace zort {

/// Counts the blocks that deleting a set of paths would free. Each path is added as an item;
/// an inode counts once, for the first item it was met in, and only when every one of its
/// links lies inside the items added.
class SpaceCount {
public:
    /// Adds the file or folder at `path` (links inside are not followed) as the next item.
    /// Fails with the system error of a status or listing that fails ("lstat <path>: ...").
    Status add(const std::string& path);
    /// Bytes freed by deleting every item added: st_blocks * 512 of each inode whose links all
    /// lie inside the items.
    int64_t total() const;
    /// The part of `total` met first in item `index` (in the order of `add`).
    int64_t item(size_t index) const;

private:
    struct Inode {
        nlink_t links = 0;  // st_nlink
        nlink_t seen = 0;   // links met inside the items
        int64_t bytes = 0;
        size_t item = 0;
        bool folder = false;
    };
    Status visit(int parent, const std::string& name, const std::string& path);
    std::map<std::pair<dev_t, ino_t>, Inode> inodes_;
    size_t items_ = 0;
};

/// Deletes the file or folder at `path` with everything in it. Never follows a link: folders
/// are opened with O_NOFOLLOW|O_DIRECTORY relative to their parent, entries are removed with
/// unlinkat, a link is removed as a link. Stops at the first failure and leaves what is not yet
/// deleted as it is; the error carries the operation and path ("unlinkat <path>: ...").
/// Returns the bytes given back: the blocks of each file whose last link it removed, and of
/// each folder removed.
Result<int64_t> removeTree(const std::string& path);

}  // namespace zort
