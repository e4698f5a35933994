#pragma once
// Small looks at the file system for tests: folder listings, link texts, status, the umask.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

namespace zort::test {

/// Sets the process umask for one scope and puts the previous one back.
class Umask {
public:
    explicit Umask(mode_t m) : old_(::umask(m)) {}
    ~Umask() { ::umask(old_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t old_;
};

/// The names in a folder, without "." and ".." (empty when it cannot be read).
inline std::set<std::string> namesIn(const std::string& dir) {
    std::set<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (auto* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.insert(n);
    }
    ::closedir(d);
    return names;
}

/// The text of a symbolic link ("" when it is none).
inline std::string linkText(const std::string& path) {
    char buf[8192];
    ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
}

/// The status of a path, links not followed (all zero when there is nothing).
inline struct stat lstatOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) st = {};
    return st;
}

}  // namespace zort::test
