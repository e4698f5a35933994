/*
 * Cleans and joins paths as text, creates chains of folders, and takes the home folder from the
 * environment. join and homeFolder rely on cleanPath, which works on the string alone, so a ".."
 * after a link cancels the link's name instead of following it. Only makeFolders looks at the
 * disk.
 */
#include "platform/folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/fd.hpp"

namespace zort::platform {

std::string cleanPath(std::string_view path) {
    if (path.empty()) return ".";
    const bool rooted = path[0] == '/';
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view seg = path.substr(i, j - i);
        i = j + 1;
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") {
            // With no name left to cancel, ".." is kept in a relative path and dropped in a rooted
            // one: "a/../../b" gives "../b", "/a/../../b" gives "/b".
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!rooted)
                parts.push_back(seg);
            continue;
        }
        parts.push_back(seg);
    }
    std::string out = rooted ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '/';
        out += parts[k];
    }
    return out.empty() ? "." : out;
}

std::string join(std::string_view a, std::string_view b) {
    // Two empty pieces give "", not the "." that cleanPath would return.
    if (a.empty()) return b.empty() ? std::string() : cleanPath(b);
    if (b.empty()) return cleanPath(a);
    std::string both(a);
    both += '/';
    both += b;
    return cleanPath(both);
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
        return Error::system("mkdir", path, ENOTDIR);
    }
    auto slash = path.find_last_of('/');
    // mkdir makes one level only, so ancestors come first; the recursion ends at an existing
    // folder, a bare name or a path directly under "/".
    if (slash != std::string::npos && slash > 0) TRY(makeFolders(path.substr(0, slash), mode));
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
        int e = errno;
        if (e == EEXIST) {
            // Another process may have made it meanwhile; only a folder is acceptable then. What
            // else is there (a file made meanwhile, a link to nothing) is no folder.
            if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
            e = ENOTDIR;
        }
        return Error::system("mkdir", path, e);
    }
    return {};
}

Result<std::string> homeFolder() {
    const char* h = std::getenv("HOME");
    if (!h || !*h) return Error("$HOME is not defined");
    return cleanPath(h);
}

}  // namespace zort::platform
