#pragma once
// Hashing the user's files without trusting that they hold still: a digest is returned only
// when the file read is the file that was listed and it did not change while being read.
#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "product/layout.hpp"

namespace zort {

/// Receives every chunk read, in order; an error stops the read.
using ByteSink = std::function<Status(const unsigned char* data, size_t size)>;

/// A sink that writes every chunk to `fd`; `path` names that file in errors.
ByteSink fileSink(int fd, std::string path);

/// The lowercase hex SHA-256 of the regular file at `path`, whose status `listed` the caller
/// took earlier without following links. With a sink, every byte read goes to it as well.
/// Fails with "source changed before copy" when the file opened is not the one listed, and
/// with "source changed while reading" when it changed or was replaced during the read.
/// `onOpen`, when given, is called with the open file once it is proven to be the one listed,
/// before anything is read; its error stops the hashing.
Result<std::string> regularHash(const std::string& path, const struct stat& listed, const ByteSink& sink = {},
                                const std::function<Status(int source)>& onOpen = {});

/// Relative path ("/"-separated, from the installation root) -> "dir" or the file's hex SHA-256.
using Inventory = std::map<std::string, std::string>;

/// Told the key of a document after each chunk of it was copied. The engine passes none; tests
/// use it to change a document while it is being read.
using CopyObserver = std::function<void(const std::string& key)>;

/// What a document was when it was copied: a folder by its identity, a file also by its
/// length and its modification time to the nanosecond.
struct DocumentStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    bool folder = false;
};
/// Relative path, as in an `Inventory` -> its stamp.
using DocumentStamps = std::map<std::string, DocumentStamp>;

/// Lists the document folders of `root` (a clean path). With a non-empty `copyRoot`, recreates
/// them there, each file a separate copy written while it is hashed (0600, or 0700 when the
/// source is executable by its owner). Document names are taken as the file system holds them
/// (any byte but "/" and NUL); an error about one document names it by its key.
/// With `stamps`, records there the stamp of every entry as it was listed.
/// `eachFile`, when given, is called before each regular file is read.
/// A copy is a clone of its source where the volume supports clones (the source is still read
/// and hashed, and proven unchanged), else written while the source is read.
Result<Inventory> inventory(const std::string& root, const std::string& copyRoot, const CopyObserver& observer = {},
                            DocumentStamps* stamps = nullptr, const std::function<void()>& eachFile = {});

/// The number of regular files in the document folders of `root` (a clean path), listed without
/// reading any. Fails with "document path too long for the new installation: <key>" for the
/// first entry whose copy under `copyRoot` would have a longer path than the system takes;
/// errors of the walk (a link in place of a document folder, an unreadable folder) are
/// returned as they are.
Result<int64_t> documentFileCount(const std::string& root, const std::string& copyRoot);

/// Lists the document folders of `root` again without reading any file, and succeeds only when
/// they hold exactly the entries of `stamps`, each with the same stamp. Fails with "changed
/// during update: <key>" for an entry added, changed, replaced or removed, "documents changed
/// during update; close editors and retry" when it cannot say which, or an error of the walk.
Status documentsAsCopied(const std::string& root, const DocumentStamps& stamps);

}  // namespace zort
