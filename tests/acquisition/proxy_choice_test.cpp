#include <gtest/gtest.h>

#include "acquisition/proxy_choice.hpp"
#include "support/scoped_env.hpp"

namespace zort {
namespace {

const std::string url = "https://release.zort.test/testing/releases/blobs/x.zip";

// Every variable the choice reads unset, and no desktop session. libproxy keeps the desktop
// settings it found for the life of the process, so the desktop's own proxy and PAC files are
// tried by whole runs of the engine, each a process of its own (tests/e2e/network_test.cpp).
std::vector<test::ScopedEnv::Change> nothingSet() {
    std::vector<test::ScopedEnv::Change> changes;
    for (const char* v : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY", "http_proxy",
                          "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION", "XDG_CURRENT_DESKTOP"})
        changes.emplace_back(v, std::nullopt);
    return changes;
}

TEST(ProxyChoice, TheEnvironmentComesFirstInLibcurlsOrder) {
    struct Case {
        const char* name;
        std::vector<test::ScopedEnv::Change> env;
        std::string proxy, said;
    };
    for (const Case& c : {
             Case{"https_proxy with a password", {{"https_proxy", "http://ann:s3cret@p.corp:3128"}},
                  "http://ann:s3cret@p.corp:3128", "proxy http://p.corp:3128 from https_proxy"},
             Case{"https_proxy before the others",
                  {{"https_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://b:2"}, {"all_proxy", "http://c:3"}},
                  "http://a:1", "proxy http://a:1 from https_proxy"},
             Case{"HTTPS_PROXY before all_proxy", {{"HTTPS_PROXY", "http://b:2"}, {"all_proxy", "http://c:3"}},
                  "http://b:2", "proxy http://b:2 from HTTPS_PROXY"},
             Case{"ALL_PROXY alone", {{"ALL_PROXY", "socks5h://d:4"}}, "socks5h://d:4",
                  "proxy socks5h://d:4 from ALL_PROXY"},
             Case{"nothing set", {}, "", "no proxy (system settings: direct)"},
             Case{"http_proxy, through the system settings", {{"http_proxy", "http://e:5"}}, "http://e:5",
                  "proxy http://e:5 from http_proxy"},
             Case{"no_proxy is named", {{"https_proxy", "http://a:1"}, {"no_proxy", "zort.test"}}, "http://a:1",
                  "proxy http://a:1 from https_proxy (no_proxy=zort.test applies)"},
         }) {
        SCOPED_TRACE(c.name);
        auto env = nothingSet();
        env.insert(env.end(), c.env.begin(), c.env.end());
        test::ScopedEnv scoped(std::move(env));
        ProxyChoice choice = chooseProxy(url);
        EXPECT_EQ(choice.proxy, c.proxy);
        EXPECT_EQ(choice.said, c.said);
    }
}

TEST(ProxyChoice, CredentialsNeverReachTheText) {
    for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"http://ann:s3cret@p:1", "http://p:1"},
             {"http://ann@p:1/", "http://p:1/"},
             {"ann:pw@p:1", "p:1"},
             {"http://p:1/a@b", "http://p:1/a@b"},
             {"http://p:1", "http://p:1"},
         }) {
        SCOPED_TRACE(in);
        EXPECT_EQ(withoutCredentials(in), out);
    }
}

}  // namespace
}  // namespace zort
