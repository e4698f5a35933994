#pragma once
// A file the kernel refuses to unlink, even for root, while the guard lives: the way to make a
// removal fail part-way on purpose. The flag goes with the guard, also when the test fails, so
// the temporary folder can be removed.
#include <string>

namespace zort::test {

class Immutable {
public:
    /// Sets the immutable flag on the file at `path`. Setting it needs root (CI runs as root) and
    /// a file system that has the flag (ext4 does); when it cannot be set, `ok()` is false and
    /// the file is left as it was.
    explicit Immutable(const std::string& path);
    ~Immutable();
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;

    /// True when the flag is set.
    bool ok() const { return ok_; }

private:
    int fd_;
    bool ok_ = false;
};

}  // namespace zort::test
