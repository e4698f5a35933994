#include "acquisition/proxy_choice.hpp"

#include <cstdlib>
#include <optional>
#include <vector>

#include "base/format.hpp"
#include "platform/proxy.hpp"

namespace zort {

namespace {

std::optional<std::string> envValue(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

// The form libcurl takes for a proxy the system names; nothing for one it cannot use.
std::optional<std::string> usable(const std::string& proxy) {
    if (proxy == "direct://") return std::string();
    for (const char* scheme : {"http://", "https://", "socks4://", "socks4a://", "socks5://", "socks5h://"})
        if (proxy.rfind(scheme, 0) == 0) return proxy;
    // libproxy's name for the desktop's SOCKS setting, which is SOCKS 5.
    if (proxy.rfind("socks://", 0) == 0) return "socks5://" + proxy.substr(8);
    return std::nullopt;
}

}  // namespace

std::string withoutCredentials(const std::string& url) {
    size_t scheme = url.find("://");
    size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    size_t end = url.find('/', start);
    size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at == std::string::npos || at < start) return url;
    return url.substr(0, start) + url.substr(at + 1);
}

ProxyChoice chooseProxy(const std::string& url) {
    std::string noProxy;
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        if (auto v = envValue(name)) {
            noProxy = format(" (%s=%s applies)", name, *v);
            break;
        }
    }
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        if (auto v = envValue(name)) return {*v, format("proxy %s from %s%s", withoutCredentials(*v), name, noProxy)};

    auto system = platform::systemProxies(url);
    if (!system) return {"", format("no proxy (%s)", system.error().text())};
    for (const auto& p : *system) {
        auto proxy = usable(p);
        if (!proxy) continue;
        if (proxy->empty()) return {"", "no proxy (system settings: direct)" + noProxy};
        // libproxy's reading of the environment takes http_proxy for HTTPS too, which libcurl
        // does not: say where such a proxy really came from.
        const char* source = "the system settings";
        for (const char* name : {"http_proxy", "HTTP_PROXY"})
            if (envValue(name) == p) source = name;
        return {*proxy, format("proxy %s from %s%s", withoutCredentials(*proxy), source, noProxy)};
    }
    if (!system->empty()) return {"", format("no proxy (system settings name none usable: %s)", system->front())};
    return {"", "no proxy (none set)" + noProxy};
}

}  // namespace zort
