#include "platform/directory.hpp"

#include <cerrno>
#include <cstring>

namespace zort::platform {

Result<Directory> Directory::open(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return Error::fromErrno("opendir", path);
    return Directory(dir, path);
}

Result<Directory> Directory::adopt(Fd folder, std::string path) {
    DIR* dir = ::fdopendir(folder.get());
    if (!dir) return Error::fromErrno("fdopendir", path);
    folder.release();  // closedir closes it from now on
    // A duplicated descriptor shares its position with the original: start at the beginning
    // whatever was read through either.
    ::rewinddir(dir);
    return Directory(dir, std::move(path));
}

Result<std::optional<std::string>> Directory::next() {
    for (;;) {
        // readdir tells the end from a failure only through errno, which it leaves as it was at the end.
        errno = 0;
        const dirent* entry = ::readdir(dir_.get());
        if (!entry) {
            if (errno != 0) return Error::fromErrno("readdir", path_);
            return std::optional<std::string>();
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            return std::optional<std::string>(entry->d_name);
    }
}

Result<std::vector<std::string>> Directory::names() {
    std::vector<std::string> all;
    for (;;) {
        std::optional<std::string> name = TRY(next());
        if (!name) return all;
        all.push_back(std::move(*name));
    }
}

}  // namespace zort::platform
