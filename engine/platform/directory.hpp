#pragma once
// Listing the entries of a folder: the folder is held open by one owner and closed on every
// way out, and a failed read is told from the end of the listing.
#include <dirent.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/fd.hpp"

namespace zort::platform {

class Directory {
public:
    /// Opens the folder at `path` for listing; a link to a folder is followed. Fails with the
    /// system error "opendir <path>: <reason>": ENOENT when nothing is there, ENOTDIR for a file.
    static Result<Directory> open(const std::string& path);
    /// Lists the open folder `folder` from its first entry, whatever was read before through a
    /// descriptor that shares its position; `path` names it in errors. `folder` is taken over:
    /// closed with the listing, or at once when this fails with "fdopendir <path>: <reason>"
    /// (ENOTDIR when it is no folder).
    static Result<Directory> adopt(Fd folder, std::string path);

    /// The name of the next entry, "." and ".." left out, as the file system holds it (any byte
    /// but "/" and NUL); none after the last. Fails with "readdir <path>: <reason>" when the
    /// system cannot read the folder.
    Result<std::optional<std::string>> next();
    /// The names of the entries not listed yet, in the order the system gives them; the error
    /// of `next` when one fails.
    Result<std::vector<std::string>> names();

    const std::string& path() const { return path_; }

private:
    struct Close {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    Directory(DIR* dir, std::string path) : dir_(dir), path_(std::move(path)) {}
    std::unique_ptr<DIR, Close> dir_;
    std::string path_;
};

}  // namespace zort::platform
