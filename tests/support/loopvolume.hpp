#pragma once
// A file system of the test's own: an image file formatted by the test, attached to a loop
// device and mounted on a folder. Detached and unmounted when it goes out of scope, also when
// the test fails. Making one needs root (CI runs as root); when it cannot be made, `error()`
// says why and the test fails on it: nothing is skipped.
#include <string>

#include "support/tempdir.hpp"

namespace zort::test {

class LoopVolume {
public:
    /// `kind` is "xfs" (made with reflink), "btrfs" (both can share blocks) or "ext4"; `megabytes`
    /// is the image's size. Mounted on `mountPoint` when given (an existing folder), else on a
    /// folder of its own.
    LoopVolume(const std::string& kind, int megabytes, const std::string& mountPoint = "");
    ~LoopVolume();
    LoopVolume(const LoopVolume&) = delete;
    LoopVolume& operator=(const LoopVolume&) = delete;

    /// Empty when the volume is mounted; otherwise what failed.
    const std::string& error() const { return error_; }
    /// Where the volume is mounted.
    const std::string& path() const { return mountPoint_; }
    /// Bytes free for an unprivileged user right now.
    long long freeBytes() const;

private:
    TempDir dir_;
    std::string mountPoint_, device_, error_;
    bool mounted_ = false;
};

/// Bytes of the file at `path` whose extents it shares with another file (FIEMAP's shared
/// flag); -1 when its extents cannot be read.
long long sharedBytes(const std::string& path);

}  // namespace zort::test
