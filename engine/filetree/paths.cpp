#include "filetree/paths.hpp"
#include "platform/folders.hpp"

#include <sys/stat.h>

#include <vector>

namespace zort {

std::string cleanPath(std::string_view path) {
    if (path.empty()) return ".";
    bool rooted = path[0] == '/';
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view seg = path.substr(i, j - i);
        i = j + 1;
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") {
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
    if (out.empty()) return ".";
    return out;
}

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
