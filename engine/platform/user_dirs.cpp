#include <optional>

#include "platform/folders.hpp"

// The parser of the XDG user-dirs file is plain text work, kept apart from the Linux lookup that
// reads it so that its table of cases runs wherever the tests do.
namespace zort::platform {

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

}  // namespace zort::platform
