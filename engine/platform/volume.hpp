#pragma once
// Whether two paths lie on one mount, the unit within which rename(2) and link(2) work.
#include <string>

#include "base/error.hpp"

namespace zort::platform {

/// Whether the existing paths `a` and `b` lie on the same mount. Linux: the same device and,
/// where statx(2) tells it, the same mount (a bind mount shows one device under two mounts, and
/// renames and links refuse to cross it with EXDEV); macOS: the same device and the same mount
/// point (statfs(2)). Fails with the system's error of the status call, naming it and the
/// path ("stat /a: No such file or directory").
Result<bool> sameMount(const std::string& a, const std::string& b);

}  // namespace zort::platform
