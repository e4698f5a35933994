#pragma once
// The installer's two kernel locks: one installer per profile, and no switch while the
// product runs. Both vanish with the process that holds them, so nothing ever goes stale.
#include <string>

#include "base/error.hpp"
#include "base/fd.hpp"

namespace zort {

/// A held lock; releasing it closes the descriptor that owns it. Released at the latest when
/// it goes out of scope.
class LockHold {
public:
    LockHold() = default;
    explicit LockHold(Fd fd) : fd_(std::move(fd)) {}
    void release() { fd_.reset(); }
    bool held() const { return fd_.valid(); }

private:
    Fd fd_;
};

/// Takes the exclusive flock on `path` without waiting; "another installation may be active".
Result<LockHold> lockSetupFile(const std::string& path);
/// Takes the session lock of a profile and makes sure `install.lock` is this installer's marker.
Result<LockHold> lockInstaller(const std::string& profile);
/// Takes the whole-file write lock on `native-shell-v4.lock`, which the running product holds.
Result<LockHold> lockZort();

}  // namespace zort
