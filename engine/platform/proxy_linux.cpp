#include "platform/proxy.hpp"

#include <proxy.h>

#include <memory>

namespace zort::platform {

namespace {

struct ListFree {
    void operator()(char** list) const { px_proxy_factory_free_proxies(list); }
};

}  // namespace

Result<std::vector<std::string>> systemProxies(const std::string& url) {
    // One factory for the process, as libproxy asks: it still reads the settings at every
    // question, and its PAC runner does not survive a second factory in one process (the
    // WebKit runner of libproxy 0.4 crashed the engine on the second download). Nor is it ever
    // freed: tearing the PAC runner down at exit crashed the engine under AddressSanitizer, and
    // the system takes back its memory with the process.
    static pxProxyFactory* const factory = px_proxy_factory_new();
    if (!factory) return Error("system proxy settings: libproxy unavailable");
    // libproxy answers "direct://" when it cannot tell; a null list means it failed outright.
    std::unique_ptr<char*, ListFree> list(px_proxy_factory_get_proxies(factory, url.c_str()));
    if (!list) return Error("system proxy settings: libproxy gave no answer for " + url);
    std::vector<std::string> proxies;
    for (char** p = list.get(); *p; ++p) proxies.emplace_back(*p);
    return proxies;
}

}  // namespace zort::platform
