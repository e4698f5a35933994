#pragma once
// What deleting files really gives back, and deleting them without ever following a link.
// Model files are hard-linked between the cache, the product and its backups, and documents
// are clones sharing their blocks with the copies in other builds, so the size of a folder
// says little: a file's blocks come back only when its last link goes, and only those blocks
// it shares with no other file.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace zort {

/// Bytes given back, and whether blocks shared with other files were left out of them (then
/// the bytes are a lower bound: those blocks come back too if every sharer goes).
struct Freed {
    int64_t bytes = 0;
    bool atLeast = false;
    Freed& operator+=(const Freed& o) {
        bytes += o.bytes;
        atLeast = atLeast || o.atLeast;
        return *this;
    }
};

/// Counts the blocks that deleting a set of paths would free. Each path is added as an item;
/// an inode counts once, for the first item it was met in, and only when every one of its
/// links lies inside the items added; of a file, only the blocks it shares with no other file
/// (platform::ownBlocks).
class SpaceCount {
public:
    /// Adds the file or folder at `path` (links inside are not followed) as the next item.
    /// Fails with the system error of a status, listing or extent query that fails
    /// ("lstat <path>: ..."); a file it may not open counts nothing, as a lower bound.
    Status add(const std::string& path);
    /// What deleting every item added frees: the own blocks of each inode whose links all lie
    /// inside the items.
    Freed total() const;
    /// The part of `total` met first in item `index` (in the order of `add`).
    Freed item(size_t index) const;

private:
    struct Inode {
        nlink_t links = 0;  // st_nlink
        nlink_t seen = 0;   // links met inside the items
        Freed own;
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
/// Adds to `freed`, as it goes, what it gave back: the own blocks of each file whose last link
/// it removed (read before the removal), and the blocks of each folder removed; after a
/// failure `freed` holds what went before it.
Status removeTree(const std::string& path, Freed& freed);

}  // namespace zort
