#include "filetree/paths.hpp"
#include "platform/folders.hpp"

#include <sys/stat.h>

#include <vector>

namespace zort {

// The same lexical rule as the folders read from the environment: one implementation.
std::string cleanPath(std::string_view path) { return platform::cleanPath(path); }

namespace {
bool isLocalName(std::string_view name) {
    if (name.empty() || name[0] == '/') return false;
    std::string c = cleanPath(name);
    return !(c == ".." || c.rfind("../", 0) == 0);
}

}  // namespace

Result<std::string> local(const std::string& root, std::string_view name) {
    // A NUL byte would end the path the system sees early, at a place this check never saw.
    if (name.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos)
        return Error("invalid packaged path");
    if (!isLocalName(name)) return Error("invalid packaged path");
    std::string p = cleanPath(root + "/" + std::string(name));
    std::string prefix = root == "/" ? "/" : root + "/";
    for (std::string dir = platform::parentFolder(p); dir != root; dir = platform::parentFolder(dir)) {
        if (dir.rfind(prefix, 0) != 0) return Error("path escaped");
        struct stat st;
        if (::lstat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return Error("non-directory in path");
    }
    // A name that resolves to the root itself ends the walk at once without a check above.
    if (p.rfind(prefix, 0) != 0) return Error("path escaped");
    return p;
}

Status plainDir(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return Error::fromErrno("lstat", path);
    if (S_ISDIR(st.st_mode)) return {};
    return Error(format("linked or non-directory path: %s", path));
}

}  // namespace zort
