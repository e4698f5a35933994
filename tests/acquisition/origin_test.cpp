#include <gtest/gtest.h>

#include "acquisition/origin.hpp"
#include "support/settings.hpp"

namespace zort {
namespace {

const std::string blob = "/testing/releases/blobs/" + std::string(64, 'a') + ".zip";

struct OriginCase {
    std::string url;
    std::string kind;
    bool allowed;
};

void PrintTo(const OriginCase& c, std::ostream* os) { *os << c.kind << " " << c.url; }

class SafeURL : public ::testing::TestWithParam<OriginCase> {};

TEST_P(SafeURL, JudgesTheParsedURL) {
    const auto& c = GetParam();
    auto parsed = parseURL(c.url);
    bool allowed = parsed && safeURL(*parsed, c.kind, test::hosts());
    EXPECT_EQ(allowed, c.allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Policy, SafeURL,
    ::testing::Values(
        // The release host serves every kind but "model", under the blob prefix only.
        OriginCase{"https://release.zort.test" + blob, "shell", true},
        OriginCase{"https://release.zort.test" + blob, "engine", true},
        OriginCase{"https://release.zort.test:443" + blob, "shell", true},
        OriginCase{"https://release.zort.test:443" + blob, "engine", true},
        OriginCase{"https://release.zort.test:443" + blob, "model", false},
        OriginCase{"https://release.zort.test:" + blob, "shell", true},
        OriginCase{"https://release.zort.test/testing/releases/blobs/", "shell", true},
        OriginCase{"https://release.zort.test/testing/releases/blobs", "shell", false},
        OriginCase{"https://release.zort.test/testing/releases/blob/x.zip", "shell", false},
        OriginCase{"https://release.zort.test/Testing/releases/blobs/x.zip", "shell", false},
        OriginCase{"https://release.zort.test/x/testing/releases/blobs/x.zip", "shell", false},
        OriginCase{"https://release.zort.test", "shell", false},
        // The prefix is tested on the decoded path; dot segments are not resolved.
        OriginCase{"https://release.zort.test/testing%2Freleases%2Fblobs/x.zip", "shell", true},
        OriginCase{"https://release.zort.test/%74esting/releases/blobs/x.zip", "shell", true},
        OriginCase{"https://release.zort.test/testing/releases/blobs/../../../etc/passwd", "engine", true},
        OriginCase{"https://release.zort.test/testing/releases/x/../blobs/a.zip", "engine", false},
        OriginCase{"https://release.zort.test/testing/releases/blobs/%zz.zip", "shell", false},
        OriginCase{"https://release.zort.test/testing/releases/blobs/x%2", "shell", false},
        // Query and fragment are neither required nor able to supply the prefix.
        OriginCase{"https://release.zort.test" + blob + "?a=b#c", "shell", true},
        OriginCase{"https://release.zort.test/?/testing/releases/blobs/x.zip", "shell", false},
        OriginCase{"https://release.zort.test#/testing/releases/blobs/x.zip", "shell", false},
        OriginCase{"https://release.zort.test/testing/releases/blobs/a@b.zip", "shell", true},
        // Scheme and host are compared lowercased.
        OriginCase{"HTTPS://release.zort.test" + blob, "shell", true},
        OriginCase{"https://RELEASE.Zort.TEST" + blob, "shell", true},
        // Plain HTTP, another port, or any user information: refused for every kind.
        OriginCase{"http://release.zort.test" + blob, "shell", false},
        OriginCase{"http://registry.zort.test/m", "model", false},
        OriginCase{"ftp://release.zort.test" + blob, "shell", false},
        OriginCase{"https://release.zort.test:80" + blob, "shell", false},
        OriginCase{"https://registry.zort.test:80/m", "model", false},
        OriginCase{"https://release.zort.test:0443" + blob, "shell", false},
        OriginCase{"https://registry.zort.test:0443/m", "model", false},
        OriginCase{"https://release.zort.test:8443" + blob, "shell", false},
        OriginCase{"https://release.zort.test:+443" + blob, "shell", false},
        OriginCase{"https://release.zort.test:443:443" + blob, "shell", false},
        OriginCase{"https://user:pw@release.zort.test" + blob, "shell", false},
        OriginCase{"https://@release.zort.test" + blob, "shell", false},
        OriginCase{"https://:@release.zort.test" + blob, "engine", false},
        OriginCase{"https://@registry.zort.test/m", "model", false},
        OriginCase{"https://release.zort.test@evil.zort.test" + blob, "shell", false},
        OriginCase{"https://release.zort.test\\@evil.zort.test" + blob, "shell", false},
        // Only equality counts for the release and registry hosts.
        OriginCase{"https://sub.release.zort.test" + blob, "shell", false},
        OriginCase{"https://evilrelease.zort.test" + blob, "shell", false},
        OriginCase{"https://release.zort.test.evil.test" + blob, "shell", false},
        OriginCase{"https://release.zort.test." + blob, "shell", false},
        OriginCase{"https://sub.registry.zort.test/m", "model", false},
        OriginCase{"https://registry.zort.test./m", "model", false},
        // Models: the registry host or any host under the storage suffix, with any path.
        OriginCase{"https://registry.zort.test/org/model/resolve/main/w.gguf", "model", true},
        OriginCase{"https://registry.zort.test", "model", true},
        OriginCase{"https://REGISTRY.zort.test:443/x", "model", true},
        OriginCase{"https://bucket.storage.zort.test/any/path", "model", true},
        OriginCase{"https://a.b.storage.zort.test/", "model", true},
        OriginCase{"https://Bucket.STORAGE.zort.test/x", "model", true},
        OriginCase{"https://storage.zort.test/x", "model", false},
        OriginCase{"https://evilstorage.zort.test/x", "model", false},
        OriginCase{"https://bucket.storage.zort.test./x", "model", false},
        OriginCase{"https://bucket.storage.zort.test.evil.test/x", "model", false},
        OriginCase{"https://release.zort.test" + blob, "model", false},
        OriginCase{"https://bucket.storage.zort.test" + blob, "shell", false},
        OriginCase{"https://registry.zort.test" + blob, "engine", false},
        // The kind is compared exactly: "Model" is another kind.
        OriginCase{"https://registry.zort.test/m", "Model", false},
        OriginCase{"https://release.zort.test" + blob, "Model", true},
        // What the parser refuses is refused.
        OriginCase{"https://[::1]" + blob, "shell", false},
        OriginCase{"https:///testing/releases/blobs/x.zip", "shell", false},
        OriginCase{"https:release.zort.test" + blob, "shell", false},
        OriginCase{"//release.zort.test" + blob, "shell", false},
        OriginCase{"https://release.zort.test" + blob + " ", "shell", false},
        OriginCase{"https://release.zort.test/testing/releases/blobs/a\nb", "shell", false},
        OriginCase{"https://release%2Ezort%2Etest" + blob, "shell", false},
        OriginCase{"", "shell", false}));

struct ParseCase {
    std::string url;
    std::string scheme;
    bool userInfo;
    std::optional<std::string> port;
    std::string host;
    std::string path;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.url; }

class ParseURL : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseURL, KeepsWhatThePolicyNeeds) {
    const auto& c = GetParam();
    auto u = parseURL(c.url);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->hasUserInfo, c.userInfo);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->path, c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, ParseURL,
    ::testing::Values(ParseCase{"HtTpS://Release.Zort.Test/a%20b/c?q=/x#f", "https", false, std::nullopt,
                                "release.zort.test", "/a b/c"},
                      ParseCase{"https://h.test:/p", "https", false, "", "h.test", "/p"},
                      ParseCase{"https://h.test:0443/p", "https", false, "0443", "h.test", "/p"},
                      ParseCase{"https://h.test:443", "https", false, "443", "h.test", ""},
                      ParseCase{"https://@h.test/p", "https", true, std::nullopt, "h.test", "/p"},
                      ParseCase{"https://a:b@c@H.test:1/p", "https", true, "1", "h.test", "/p"},
                      ParseCase{"https://[::FFFF:127.0.0.1]:443/p", "https", false, "443", "::ffff:127.0.0.1", "/p"},
                      ParseCase{"https://[::1]/", "https", false, std::nullopt, "::1", "/"},
                      ParseCase{"https://h.test./p", "https", false, std::nullopt, "h.test.", "/p"},
                      ParseCase{"https://h.test?x", "https", false, std::nullopt, "h.test", ""}));

TEST(ParseURLRefuses, WhatItCannotReadWithoutGuessing) {
    for (const char* bad : {"", "https", "https:/h.test/p", "1https://h.test/", "https://h.test:44a3/",
                            "https://h test/", "https://h.test/a b", "https://h.test/\x7f", "https://[::1/",
                            "https://[]/", "https://[::1]x/", "https://[zz::1]/", "https://h%2Etest/",
                            "https://h.test:1:2/", "https://h\\.test/", "https://h.test/%g0"}) {
        EXPECT_FALSE(parseURL(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace zort
