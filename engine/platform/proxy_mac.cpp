#include <CFNetwork/CFNetwork.h>
#include <CoreFoundation/CoreFoundation.h>

#include "platform/proxy.hpp"

namespace zort::platform {

namespace {

// Owns one reference of a Core Foundation object of the Copy or Create kind.
template <class Ref>
class Owned {
public:
    explicit Owned(Ref ref = nullptr) : ref_(ref) {}
    ~Owned() {
        if (ref_) CFRelease(ref_);
    }
    Owned(Owned&& other) noexcept : ref_(other.ref_) { other.ref_ = nullptr; }
    Owned& operator=(Owned&&) = delete;
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Ref get() const { return ref_; }
    explicit operator bool() const { return ref_ != nullptr; }

private:
    Ref ref_;
};

std::string text(CFTypeRef value) {
    if (!value || CFGetTypeID(value) != CFStringGetTypeID()) return "";
    char buf[1024];
    if (!CFStringGetCString(static_cast<CFStringRef>(value), buf, sizeof buf, kCFStringEncodingUTF8)) return "";
    return buf;
}

int number(CFTypeRef value) {
    int n = 0;
    if (!value || CFGetTypeID(value) != CFNumberGetTypeID()) return 0;
    if (!CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberIntType, &n)) return 0;
    return n;
}

Owned<CFURLRef> urlOf(const std::string& url) {
    return Owned<CFURLRef>(CFURLCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(url.data()),
                                                static_cast<CFIndex>(url.size()), kCFStringEncodingUTF8, nullptr));
}

// What a PAC file said, handed from its callback to the waiting caller.
struct PacAnswer {
    bool done = false;
    CFArrayRef proxies = nullptr;  // retained
    CFIndex error = 0;
};

void onPac(void* client, CFArrayRef proxies, CFErrorRef error) {
    auto* answer = static_cast<PacAnswer*>(client);
    answer->done = true;
    if (error) {
        answer->error = CFErrorGetCode(error);
        if (answer->error == 0) answer->error = -1;
    } else if (proxies) {
        answer->proxies = static_cast<CFArrayRef>(CFRetain(proxies));
    }
    CFRunLoopStop(CFRunLoopGetCurrent());
}

// Runs the PAC file at `pac` for `target` on this thread's run loop (the engine runs none of its
// own, so the loop turns only while this waits), for at most `seconds`.
Result<Owned<CFArrayRef>> runPac(CFURLRef pac, CFURLRef target, CFTimeInterval seconds) {
    PacAnswer answer;
    CFStreamClientContext context = {0, &answer, nullptr, nullptr, nullptr};
    Owned<CFRunLoopSourceRef> source(CFNetworkExecuteProxyAutoConfigurationURL(pac, target, &onPac, &context));
    if (!source) return Error("system proxy settings: the PAC file cannot be run");
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    CFRunLoopAddSource(loop, source.get(), kCFRunLoopDefaultMode);
    CFAbsoluteTime until = CFAbsoluteTimeGetCurrent() + seconds;
    while (!answer.done) {
        CFTimeInterval left = until - CFAbsoluteTimeGetCurrent();
        if (left <= 0) break;
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, left, false);
    }
    CFRunLoopRemoveSource(loop, source.get(), kCFRunLoopDefaultMode);
    Owned<CFArrayRef> proxies(answer.proxies);
    if (!answer.done) return Error("system proxy settings: the PAC file gave no answer in time");
    if (answer.error != 0)
        return Error(format("system proxy settings: the PAC file failed (error %d)", static_cast<int64_t>(answer.error)));
    return proxies;
}

// Appends the proxies of one list; a PAC entry is run for `target` and its own list taken in its place.
Status collect(CFArrayRef list, CFURLRef target, std::vector<std::string>& out, int depth) {
    CFIndex n = list ? CFArrayGetCount(list) : 0;
    for (CFIndex i = 0; i < n; ++i) {
        CFTypeRef item = CFArrayGetValueAtIndex(list, i);
        if (!item || CFGetTypeID(item) != CFDictionaryGetTypeID()) continue;
        auto entry = static_cast<CFDictionaryRef>(item);
        CFTypeRef type = CFDictionaryGetValue(entry, kCFProxyTypeKey);
        if (!type) continue;
        if (CFEqual(type, kCFProxyTypeNone)) {
            out.emplace_back("direct://");
        } else if (CFEqual(type, kCFProxyTypeHTTP) || CFEqual(type, kCFProxyTypeHTTPS)) {
            // The "secure web proxy" is reached over plain HTTP and asked to CONNECT: libcurl's
            // http:// scheme, whatever the name of its type.
            std::string host = text(CFDictionaryGetValue(entry, kCFProxyHostNameKey));
            int port = number(CFDictionaryGetValue(entry, kCFProxyPortNumberKey));
            if (!host.empty()) out.push_back("http://" + host + ":" + std::to_string(port > 0 ? port : 8080));
        } else if (CFEqual(type, kCFProxyTypeSOCKS)) {
            std::string host = text(CFDictionaryGetValue(entry, kCFProxyHostNameKey));
            int port = number(CFDictionaryGetValue(entry, kCFProxyPortNumberKey));
            if (!host.empty()) out.push_back("socks5://" + host + ":" + std::to_string(port > 0 ? port : 1080));
        } else if (CFEqual(type, kCFProxyTypeAutoConfigurationURL) && depth == 0) {
            CFTypeRef pac = CFDictionaryGetValue(entry, kCFProxyAutoConfigurationURLKey);
            if (!pac || CFGetTypeID(pac) != CFURLGetTypeID()) continue;
            auto proxies = runPac(static_cast<CFURLRef>(pac), target, 10.0);
            if (!proxies) return proxies.error();
            TRY(collect(proxies->get(), target, out, depth + 1));
        }
    }
    return {};
}

}  // namespace

Result<std::vector<std::string>> systemProxies(const std::string& url) {
    Owned<CFURLRef> target = urlOf(url);
    if (!target) return Error("system proxy settings: not a URL: " + url);
    Owned<CFDictionaryRef> settings(CFNetworkCopySystemProxySettings());
    if (!settings) return Error("system proxy settings: none readable");
    Owned<CFArrayRef> list(CFNetworkCopyProxiesForURL(target.get(), settings.get()));
    std::vector<std::string> proxies;
    TRY(collect(list.get(), target.get(), proxies, 0));
    return proxies;
}

}  // namespace zort::platform
