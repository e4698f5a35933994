/*
 * Splits an absolute URL into the parts the origin policy needs, then decides whether a component
 * of a given kind may be fetched from it. parseURL works left to right, cutting off scheme,
 * authority and path in turn, and returns nullopt at the first part it cannot accept. safeURL
 * makes no checks of syntax itself; it compares the lowercased and decoded fields with the
 * configured hosts. Nothing here keeps state between calls.
 */
#include "acquisition/origin.hpp"

#include "base/ascii.hpp"

namespace zort {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return asciiLower(c); }

int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Decodes one pass only, so "%2541" becomes "%41" and is not decoded again.
std::optional<std::string> percentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Both digits must lie inside the text: "%41" passes with i + 2 = 2 below size 3, while
        // "%4" is refused.
        if (i + 2 >= s.size()) return std::nullopt;
        int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

bool hostNameChar(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_'; }
bool ipv6Char(char c) { return isDigit(c) || (lower(c) >= 'a' && lower(c) <= 'f') || c == ':' || c == '.'; }

// True for empty text, which lets a bare colon through as an empty port.
bool allDigits(std::string_view s) {
    for (char c : s)
        if (!isDigit(c)) return false;
    return true;
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::optional<ParsedURL> parseURL(std::string_view text) {
    // Read as unsigned so that bytes from 0x80 up do not turn negative and count as control
    // characters; in a path they are accepted.
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f) return std::nullopt;

    ParsedURL url;
    size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) return std::nullopt;
    for (char c : text.substr(0, colon))
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    url.scheme = asciiLower(text.substr(0, colon));

    std::string_view rest = text.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return std::nullopt;
    rest.remove_prefix(2);

    // The authority is cut off first, so an "@" or ":" in the path or query is never taken for
    // user information or a port.
    size_t authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    std::string_view tail = authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);

    // Any "@" means user information, however empty; the host is what follows the last one.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
        url.hasUserInfo = true;
        authority.remove_prefix(at + 1);
    }

    std::string_view host, portText;
    bool hasPort = false;
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        if (host.empty()) return std::nullopt;
        for (char c : host)
            if (!ipv6Char(c)) return std::nullopt;
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return std::nullopt;
            hasPort = true;
            portText = after.substr(1);
        }
    } else {
        // Splitting at the first colon leaves any further one in the port text, where the digit
        // check refuses it: "a:1:2" gives port "1:2".
        size_t c = authority.find(':');
        host = authority.substr(0, c);
        if (c != std::string_view::npos) {
            hasPort = true;
            portText = authority.substr(c + 1);
        }
        for (char ch : host)
            if (!hostNameChar(ch)) return std::nullopt;
    }
    if (hasPort) {
        if (!allDigits(portText)) return std::nullopt;
        url.port = std::string(portText);
    }
    url.host = asciiLower(host);

    // Cut before decoding, so an escaped "%3F" stays in the path as "?" instead of ending it.
    std::string_view path = tail.substr(0, tail.find_first_of("?#"));
    auto decoded = percentDecode(path);
    if (!decoded) return std::nullopt;
    url.path = std::move(*decoded);
    return url;
}

bool safeURL(const ParsedURL& url, std::string_view kind, const OriginHosts& hosts) {
    if (url.scheme != "https") return false;
    if (url.hasUserInfo) return false;
    if (url.port && !url.port->empty() && *url.port != "443") return false;
    // The suffix's leading "." keeps the match on a label boundary: ".example.com" admits
    // "a.example.com" but not "aexample.com".
    if (kind == "model") return url.host == hosts.registry || endsWith(url.host, hosts.storageSuffix);
    return url.host == hosts.release && url.path.starts_with(releasePrefix);
}

// The result holds views, so the text they refer to must outlive it.
OriginHosts originHosts(const Settings& settings) {
    return {settings.releaseHost, settings.registryHost, settings.storageSuffix};
}

}  // namespace zort
