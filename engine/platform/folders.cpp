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

Result<std::string> userConfigFolder() {
#ifdef __APPLE__
    std::string home = TRY(homeFolder());
    return join(home, "Library/Application Support");
#else
    const char* x = std::getenv("XDG_CONFIG_HOME");
    if (x && x[0] == '/') return cleanPath(x);
    std::string home = TRY(homeFolder());
    return join(home, ".config");
#endif
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The value of one `XDG_DESKTOP_DIR="..."` line, or nothing when the line is another one.
std::optional<std::string> desktopLine(std::string_view line, const std::string& home) {
    size_t p = 0;
    while (p < line.size() && isBlank(line[p])) ++p;
    line.remove_prefix(p);
    constexpr std::string_view key = "XDG_DESKTOP_DIR";
    if (!line.starts_with(key)) return std::nullopt;
    line.remove_prefix(key.size());
    while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() != '=') return std::nullopt;
    line.remove_prefix(1);
    while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() != '"') return std::nullopt;
    line.remove_prefix(1);

    std::string value;
    if (line.starts_with("$HOME")) {
        line.remove_prefix(5);
        // "$HOMEX" names a variable of its own, not the home folder.
        if (!line.empty() && line.front() != '/' && line.front() != '"') return std::nullopt;
        value = home;
    } else if (line.empty() || line.front() != '/') {
        return std::nullopt;
    }
    for (size_t k = 0; k < line.size() && line[k] != '"'; ++k) {
        if (line[k] == '\\' && k + 1 < line.size()) ++k;
        value += line[k];
    }
    return value;
}

std::string readSmallFile(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return {};
    std::string text;
    char buf[4096];
    // The file is a few lines; anything beyond 64 KiB is not a user-dirs file.
    while (text.size() < 65536) {
        ssize_t n = readRetrying(fd.get(), buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

}  // namespace

std::string desktopFromUserDirs(std::string_view text, const std::string& home) {
    std::string found;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (auto v = desktopLine(line, home)) found = cleanPath(*v);
    }
    return found;
}

Result<std::string> desktopFolder() {
    std::string home = TRY(homeFolder());
#ifndef __APPLE__
    if (auto config = userConfigFolder()) {
        std::string named = desktopFromUserDirs(readSmallFile(join(*config, "user-dirs.dirs")), home);
        if (!named.empty()) return named;
    }
#endif
    return join(home, "Desktop");
}

}  // namespace zort::platform
