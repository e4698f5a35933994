/*
 * Finds the configuration and desktop folders from the environment and the user's settings. The
 * desktop lookup reads "user-dirs.dirs" in the configuration folder, passes its text to
 * desktopFromUserDirs, and falls back to "Desktop" in the home folder when that names nothing.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "base/fd.hpp"
#include "platform/folders.hpp"

namespace zort::platform {

namespace {

std::string readSmallFile(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return {};
    std::string text;
    char buf[4096];
    // The file is a few lines; anything beyond 64 KiB is not a user-dirs file.
    while (text.size() < 65536) {
        ssize_t n = readRetrying(fd.get(), buf, sizeof buf);
        // A read error ends the text just as the end of the file does, keeping what was read so
        // far.
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

}  // namespace

Result<std::string> userConfigFolder() {
    const char* x = std::getenv("XDG_CONFIG_HOME");
    if (x && x[0] == '/') return cleanPath(x);
    std::string home = TRY(homeFolder());
    return join(home, ".config");
}

Result<std::string> desktopFolder() {
    std::string home = TRY(homeFolder());
    if (auto config = userConfigFolder()) {
        std::string named = desktopFromUserDirs(readSmallFile(join(*config, "user-dirs.dirs")), home);
        if (!named.empty()) return named;
    }
    return join(home, "Desktop");
}

}  // namespace zort::platform
