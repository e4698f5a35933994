#include "platform/folders.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace zort::platform {

std::string join(std::string a, std::string_view b) {
    if (a.empty()) return std::string(b);
    if (a.back() != '/') a += '/';
    a += b;
    return a;
}

std::string parentFolder(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

Status makeFolders(const std::string& path, unsigned mode) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return Error::system(EEXIST);
    }
    auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) TRY(makeFolders(path.substr(0, slash), mode));
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
        int e = errno;
        // Another process may have made it meanwhile; only a folder is acceptable then.
        if (e == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return Error::system(e);
    }
    return {};
}

Result<std::string> homeFolder() {
    const char* h = std::getenv("HOME");
    if (!h || !*h) return Error("$HOME is not defined");
    return std::string(h);
}

Result<std::string> userConfigFolder() {
#ifdef __APPLE__
    std::string home = TRY(homeFolder());
    return join(home, "Library/Application Support");
#else
    const char* x = std::getenv("XDG_CONFIG_HOME");
    if (x && x[0] == '/') return std::string(x);
    std::string home = TRY(homeFolder());
    return join(home, ".config");
#endif
}

Result<std::string> desktopFolder() {
    std::string home = TRY(homeFolder());
    return join(home, "Desktop");
}

}  // namespace zort::platform
