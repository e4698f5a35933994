#include "filetree/space.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.hpp"
#include "filetree/fsops.hpp"
#include "platform/blocks.hpp"
#include "platform/directory.hpp"

namespace zort {

namespace {

std::string baseName(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder `path` lies in, opened as a folder; the profile's own folders, checked by the caller.
Result<Fd> openParent(const std::string& path) {
    std::string parent = parentFolder(path);
    Fd fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return Error::system("open", parent, errno);
    return fd;
}

// The folder `name` in `parent`, opened without following a link put in its place.
Result<Fd> openFolderAt(int parent, const std::string& name, const std::string& path) {
    Fd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return Error::system("open", path, errno);
    return fd;
}

// The names in an open folder, without "." and "..". The descriptor stays open and ours.
Result<std::vector<std::string>> namesAt(int folder, const std::string& path) {
    Fd copy(::dup(folder));
    if (!copy.valid()) return Error::system("dup", path, errno);
    platform::Directory listing = TRY(platform::Directory::adopt(std::move(copy), path));
    return listing.names();
}

int64_t blockBytes(const struct stat& st) { return static_cast<int64_t>(st.st_blocks) * 512; }

// The blocks of the entry `name` (status `st`) that it shares with no other file.
Result<Freed> ownOf(int parent, const std::string& name, const std::string& path, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return Freed{blockBytes(st), false};
    // O_NONBLOCK: a FIFO put in the file's place between the status and the open must not
    // hold the listing; the status of what was opened is checked below.
    Fd fd(::openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        // A file the user made unreadable: its extents cannot be read, so it counts as nothing.
        if (errno == EACCES || errno == EPERM) return Freed{0, blockBytes(st) > 0};
        return Error::system("open", path, errno);
    }
    struct stat now;
    if (::fstat(fd.get(), &now) != 0) return Error::system("fstat", path, errno);
    if (!S_ISREG(now.st_mode) || now.st_ino != st.st_ino || now.st_dev != st.st_dev) return Freed{0, true};
    platform::OwnBlocks own = TRY(platform::ownBlocks(fd.get(), path, blockBytes(now)));
    return Freed{own.bytes, own.shared};
}

Status removeAt(int parent, const std::string& name, const std::string& path, Freed& freed) {
    struct stat st;
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Error::system("lstat", path, errno);
    if (!S_ISDIR(st.st_mode)) {
        // Read before the unlink: only the last link gives the blocks back, and only those no
        // clone of the file still holds.
        Freed own = st.st_nlink <= 1 ? TRY(ownOf(parent, name, path, st)) : Freed{};
        if (::unlinkat(parent, name.c_str(), 0) != 0) return Error::system("unlinkat", path, errno);
        freed += own;
        return {};
    }
    Fd folder = TRY(openFolderAt(parent, name, path));
    // A folder the user made read-only (a document folder kept in a backup) would refuse the
    // removal of its entries; it is going as a whole, so its owner's rights are restored first.
    if ((st.st_mode & S_IRWXU) != S_IRWXU && ::fchmod(folder.get(), (st.st_mode & 07777) | S_IRWXU) != 0)
        return Error::system("chmod", path, errno);
    for (const std::string& child : TRY(namesAt(folder.get(), path)))
        TRY(removeAt(folder.get(), child, path + "/" + child, freed));
    folder.reset();
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) return Error::system("unlinkat", path, errno);
    freed += Freed{blockBytes(st), false};
    return {};
}

}  // namespace

Status SpaceCount::add(const std::string& path) {
    Fd parent = TRY(openParent(path));
    TRY(visit(parent.get(), baseName(path), path));
    ++items_;
    return {};
}

Status SpaceCount::visit(int parent, const std::string& name, const std::string& path) {
    struct stat st;
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Error::system("lstat", path, errno);
    Inode& inode = inodes_[{st.st_dev, st.st_ino}];
    if (inode.seen == 0) {
        inode.links = st.st_nlink;
        inode.own = TRY(ownOf(parent, name, path, st));
        inode.item = items_;
        inode.folder = S_ISDIR(st.st_mode);
    }
    ++inode.seen;
    if (!S_ISDIR(st.st_mode)) return {};
    Fd folder = TRY(openFolderAt(parent, name, path));
    for (const std::string& child : TRY(namesAt(folder.get(), path)))
        TRY(visit(folder.get(), child, path + "/" + child));
    return {};
}

Status removeTree(const std::string& path, Freed& freed) {
    Fd parent = TRY(openParent(path));
    return removeAt(parent.get(), baseName(path), path, freed);
}

Freed SpaceCount::total() const {
    Freed sum;
    for (size_t k = 0; k < items_; ++k) sum += item(k);
    return sum;
}

Freed SpaceCount::item(size_t index) const {
    Freed sum;
    // A folder goes with everything in it, its "." and ".." links included; a file only when
    // no link to it stays behind outside the items.
    for (const auto& [key, inode] : inodes_)
        if (inode.item == index && (inode.folder || inode.seen >= inode.links)) sum += inode.own;
    return sum;
}

}  // namespace zort
