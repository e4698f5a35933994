#pragma once
// The copy of a document as a clone where the volume can share blocks between files: the copy
// then takes no new space until either file is changed. Everywhere else the caller copies the
// bytes itself; the choice is made per file and never reported.
#include <string>

#include "base/error.hpp"
#include "base/fd.hpp"

namespace zort::platform {

/// A new file and whether it already holds the source's content.
struct NewCopy {
    Fd fd;                // open for writing, positioned at the start
    bool cloned = false;  // false: the file is empty and the caller writes the content
};

/// Creates `destination` exclusively (nothing may exist there; a link is never followed) with
/// permission `mode`, as a clone of the open regular file `source` when the volume supports
/// clones: FICLONE on Linux (XFS with reflink, Btrfs), fclonefileat on macOS (APFS). Any
/// refusal of the clone (EOPNOTSUPP, EXDEV, EINVAL, ...) leaves an empty file instead. Fails
/// only with the system's error of creating or opening the destination (EEXIST when taken),
/// naming the call that failed and the destination ("open <destination>: Permission denied",
/// "fclonefileat <destination>: File exists").
Result<NewCopy> createCopy(int source, const std::string& destination, unsigned mode);

}  // namespace zort::platform
