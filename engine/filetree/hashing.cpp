#include "filetree/hashing.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

#include "base/fd.hpp"
#include "base/sha256.hpp"
#include "filetree/fsops.hpp"
#include "filetree/paths.hpp"
#include "platform/clone.hpp"
#include "platform/directory.hpp"
#include "platform/durability.hpp"
#include "platform/file_time.hpp"
#include "platform/folders.hpp"

namespace zort {

namespace {

constexpr size_t chunkSize = 256 * 1024;

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

DocumentStamp stampOf(const struct stat& st) {
    return DocumentStamp{st.st_dev, st.st_ino, S_ISDIR(st.st_mode) ? 0 : st.st_size, platform::modificationTime(st),
                         S_ISDIR(st.st_mode)};
}

bool sameStamp(const DocumentStamp& a, const DocumentStamp& b) {
    if (a.device != b.device || a.inode != b.inode || a.folder != b.folder) return false;
    // A folder's own time changes with its entries, which are compared one by one.
    return a.folder || (a.size == b.size && sameTime(a.modified, b.modified));
}

}  // namespace

ByteSink fileSink(int fd, std::string path) {
    return [fd, path = std::move(path)](const unsigned char* data, size_t n) { return writeAll(fd, data, n, path); };
}

Result<std::string> regularHash(const std::string& path, const struct stat& listed, const ByteSink& sink,
                                const std::function<Status(int source)>& onOpen) {
    // Non-blocking, so that a pipe put in the file's place cannot hold the open; the status
    // check below refuses it.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return Error::system("open", path, errno);
    struct stat opened;
    if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || !sameFile(opened, listed))
        return Error("source changed before copy");
    if (onOpen) TRY(onOpen(fd.get()));

    Sha256 sha = TRY(Sha256::start());
    auto buf = std::make_unique_for_overwrite<unsigned char[]>(chunkSize);
    int64_t total = 0;
    for (;;) {
        ssize_t n = readRetrying(fd.get(), buf.get(), chunkSize);
        if (n < 0) return Error::system("read", path, errno);
        if (n == 0) break;
        total += n;
        // Past the length it had when opened the file has changed: stop before a writer that
        // keeps appending makes this read, and the copy, endless.
        if (total > opened.st_size) return Error("source changed while reading");
        if (sink) TRY(sink(buf.get(), static_cast<size_t>(n)));
        TRY(sha.update(buf.get(), static_cast<size_t>(n)));
    }

    struct stat now;
    if (::lstat(path.c_str(), &now) != 0 || !sameFile(now, opened) || total != opened.st_size ||
        total != now.st_size || !sameTime(platform::modificationTime(now), platform::modificationTime(opened)) || !S_ISREG(now.st_mode))
        return Error("source changed while reading");
    return sha.finish();
}

namespace {

// Names in the folder `listed` described, in byte order, opened without following a link put
// in its place since; a folder swapped for another since it was listed is refused.
Result<std::vector<std::string>> folderNames(const std::string& path, const struct stat& listed) {
    Fd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) return Error::system("open", path, errno);
    struct stat opened;
    if (::fstat(folder.get(), &opened) != 0) return Error::system("fstat", path, errno);
    if (!sameFile(opened, listed)) return Error(format("linked or non-directory path: %s", path));
    platform::Directory listing = TRY(platform::Directory::adopt(std::move(folder), path));
    std::vector<std::string> names = TRY(listing.names());
    // std::string compares as unsigned bytes: the byte order of the names.
    std::sort(names.begin(), names.end());
    return names;
}

// A regular-file error that does not say which file: the key of the document is added.
Error naming(Error e, const std::string& key) {
    if (e.errnum() != 0) return e;  // a system error already names its path
    return Error::wrap("%w: %s", e, key);
}

// Each entry below `key` (itself first) by its key and its status, links never followed: each
// folder before its contents, its entries in byte order. Paths are built from the names the
// listing read, which hold neither "/" nor NUL and are never "." or "..", so no name can lead
// out of the folder being listed; each folder is checked once, when it is entered.
using EntryVisit = std::function<Status(const std::string& key, const struct stat& st)>;
Status listBelow(const std::string& root, const std::string& key, const struct stat& st, const EntryVisit& each) {
    TRY(each(key, st));
    if (!S_ISDIR(st.st_mode)) return {};
    const std::string path = root + "/" + key;
    std::vector<std::string> names = TRY(folderNames(path, st));
    for (const std::string& name : names) {
        std::string child = path + "/" + name;
        struct stat cst;
        if (::lstat(child.c_str(), &cst) != 0) return Error::system("lstat", child, errno);
        TRY(listBelow(root, key + "/" + name, cst, each));
    }
    return {};
}

// Each document folder of `root` that exists, by its name and its status; one that is not a
// plain folder, or lies behind anything but plain folders, is an error.
using FolderVisit = std::function<Status(std::string_view folder, const struct stat& st)>;
Status eachDocumentFolder(const std::string& root, const FolderVisit& each) {
    for (std::string_view folder : documentFolders) {
        std::string path = TRY(local(root, folder));
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) continue;
        TRY(plainDir(path));
        if (::lstat(path.c_str(), &st) != 0) return Error::system("lstat", path, errno);
        TRY(each(folder, st));
    }
    return {};
}

// Every entry of the document folders of `root`, in the order of the inventory's walk; no
// file is opened.
Status listDocuments(const std::string& root, const EntryVisit& each) {
    return eachDocumentFolder(root, [&](std::string_view folder, const struct stat& st) {
        return listBelow(root, std::string(folder), st, each);
    });
}

// Records one listed entry in the inventory: a folder as "dir", a file by its digest; with a
// copy root, also copies it there. Special files and links are refused by their status.
class Recorder {
public:
    Recorder(const std::string& root, const std::string& copyRoot, const CopyObserver& observer, Inventory& map,
             DocumentStamps* stamps, const std::function<void()>& eachFile)
        : root_(root), copyRoot_(copyRoot), observer_(observer), map_(map), stamps_(stamps), eachFile_(eachFile) {}

    Status record(const std::string& key, const struct stat& st) {
        TRY(visit(root_ + "/" + key, key, st));
        if (stamps_) stamps_->insert_or_assign(key, stampOf(st));
        return {};
    }

private:
    Status visit(const std::string& path, const std::string& key, const struct stat& st) {
        const std::string destination = copyRoot_.empty() ? std::string() : copyRoot_ + "/" + key;

        if (S_ISDIR(st.st_mode)) {
            map_[key] = "dir";
            if (!copyRoot_.empty()) TRY(copyFolder(destination));
            return {};
        }
        if (!S_ISREG(st.st_mode)) return Error(format("unsupported linked or special file: %s", key));
        if (eachFile_) eachFile_();

        if (copyRoot_.empty()) {
            auto digest = regularHash(path, st);
            if (!digest) return naming(std::move(digest).error(), key);
            map_[key] = std::move(digest).value();
            return {};
        }
        // The copy is made once the source is open and proven to be the listed file, so that a
        // clone shares the blocks of that very file; the source is read and hashed all the same.
        Fd out;
        bool cloned = false;
        Status created;
        auto create = [&](int source) -> Status {
            auto made = platform::createCopy(source, destination, 0600);
            if (!made)
                return created = Error::wrap("cannot create separate copy of %s: %w", made.error(), key);
            out = std::move(made->fd);
            cloned = made->cloned;
            return {};
        };
        ByteSink sink = [&](const unsigned char* p, size_t n) -> Status {
            if (!cloned) TRY(writeAll(out.get(), p, n, destination));
            if (observer_) observer_(key);
            return {};
        };
        auto digest = regularHash(path, st, sink, create);
        if (!created) return created;
        Status modeSet;
        // Explicitly, so that the copy's mode does not depend on the umask.
        if (digest && ::fchmod(out.get(), 0600 | (st.st_mode & 0100)) != 0) modeSet = Error::system("chmod", destination, errno);
        if (digest && modeSet) modeSet = platform::flushFile(out.get(), destination);
        int closeErr = out.close();
        if (!digest) return naming(std::move(digest).error(), key);
        if (!modeSet) return modeSet;
        if (closeErr) return Error::system("close", destination, closeErr);
        map_[key] = std::move(digest).value();
        return {};
    }

    // The copy of a folder below a document folder: its parent was made or checked when it
    // was entered, so only the folder itself is created, or accepted when it is a real one.
    static Status copyFolder(const std::string& destination) {
        if (::mkdir(destination.c_str(), 0700) == 0) return {};
        int e = errno;
        if (e != EEXIST) return Error::system("mkdir", destination, e);
        return plainDir(destination);
    }

    const std::string& root_;
    const std::string& copyRoot_;
    const CopyObserver& observer_;
    Inventory& map_;
    DocumentStamps* stamps_;
    const std::function<void()>& eachFile_;
};

}  // namespace


Result<int64_t> documentFileCount(const std::string& root, const std::string& copyRoot) {
    int64_t files = 0;
    TRY(listDocuments(root, [&](const std::string& key, const struct stat& st) -> Status {
        // The system takes paths of at most PATH_MAX bytes, the final NUL included.
        if (copyRoot.size() + 1 + key.size() + 1 > PATH_MAX)
            return Error(format("document path too long for the new installation: %s", key));
        if (S_ISREG(st.st_mode)) ++files;
        return {};
    }));
    return files;
}

Status documentsAsCopied(const std::string& root, const DocumentStamps& stamps) {
    size_t seen = 0;
    TRY(listDocuments(root, [&](const std::string& key, const struct stat& st) -> Status {
        auto it = stamps.find(key);
        if (it == stamps.end() || !sameStamp(it->second, stampOf(st)))
            return Error(format("changed during update: %s", key));
        ++seen;
        return {};
    }));
    if (seen == stamps.size()) return {};
    // Listed when copied and gone now: the first such key in byte order.
    for (const auto& [key, stamp] : stamps) {
        struct stat st;
        if (::lstat((root + "/" + key).c_str(), &st) != 0) return Error(format("changed during update: %s", key));
    }
    return Error("documents changed during update; close editors and retry");
}

Result<Inventory> inventory(const std::string& root, const std::string& copyRoot, const CopyObserver& observer,
                            DocumentStamps* stamps, const std::function<void()>& eachFile) {
    Inventory map;
    Recorder recorder(root, copyRoot, observer, map, stamps, eachFile);
    TRY(eachDocumentFolder(root, [&](std::string_view folder, const struct stat& st) -> Status {
        if (!copyRoot.empty()) {
            // The fixed folder names are the only ones resolved by the packaged-path rule here:
            // what the staged build put on the way to them must be plain folders.
            std::string destination = TRY(local(copyRoot, folder));
            TRY(platform::makeFolders(destination, 0700));
            TRY(plainDir(destination));
        }
        return listBelow(root, std::string(folder), st, [&](const std::string& key, const struct stat& entry) {
            return recorder.record(key, entry);
        });
    }));
    return map;
}

}  // namespace zort
