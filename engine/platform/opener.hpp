#pragma once
// Opening a document or application with the desktop's handler, and showing a file in the
// file manager. Never /usr/bin/open on Linux: on Debian that name belongs to openvt.
#include <string>

#include "base/error.hpp"

namespace zort::platform {

/// Opens `path` (`/usr/bin/open path` on macOS, `xdg-open path` on Linux) and waits for the
/// opener, whose standard streams are /dev/null; an error when it cannot be started or ends
/// with a non-zero status.
Status openPath(const std::string& path);
/// Shows `path` in the file manager (`/usr/bin/open -R path` on macOS; on Linux `xdg-open` of
/// its parent folder, since there is no portable way to select an item).
Status revealPath(const std::string& path);

}  // namespace zort::platform
