#include "platform/folders.hpp"

#include <cstdlib>

namespace zort::platform {

std::string join(std::string a, std::string_view b) {
    if (a.empty()) return std::string(b);
    if (a.back() != '/') a += '/';
    a += b;
    return a;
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
