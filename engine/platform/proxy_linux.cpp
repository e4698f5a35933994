#include "platform/proxy.hpp"

#include <proxy.h>

#include <memory>

namespace zort::platform {

namespace {

struct FactoryFree {
    void operator()(pxProxyFactory* f) const { px_proxy_factory_free(f); }
};
struct ListFree {
    void operator()(char** list) const { px_proxy_factory_free_proxies(list); }
};

}  // namespace

Result<std::vector<std::string>> systemProxies(const std::string& url) {
    // A factory reads the configuration afresh (the desktop's settings through a helper process,
    // a PAC file over the network), so one lives for one question: settings changed between two
    // downloads are seen.
    std::unique_ptr<pxProxyFactory, FactoryFree> factory(px_proxy_factory_new());
    if (!factory) return Error("system proxy settings: libproxy unavailable");
    // libproxy answers "direct://" when it cannot tell; a null list means it failed outright.
    std::unique_ptr<char*, ListFree> list(px_proxy_factory_get_proxies(factory.get(), url.c_str()));
    if (!list) return Error("system proxy settings: libproxy gave no answer for " + url);
    std::vector<std::string> proxies;
    for (char** p = list.get(); *p; ++p) proxies.emplace_back(*p);
    return proxies;
}

}  // namespace zort::platform
