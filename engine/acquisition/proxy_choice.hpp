#pragma once
// Which proxy a download goes through: the environment's variables where they are set (the
// convention of command-line tools), else the proxy the system's settings give for the URL.
#include <string>

namespace zort {

struct ProxyChoice {
    std::string proxy;  ///< the proxy URL for libcurl; empty: a direct connection
    std::string said;   ///< the choice and where it came from, for a failure's details; a
                        ///<   password in the proxy's URL is never in it
};

/// The proxy for the HTTPS `url`: https_proxy, HTTPS_PROXY, all_proxy or ALL_PROXY (the first set,
/// as libcurl reads them; no_proxy still applies), otherwise the system's settings for this URL
/// (their first proxy libcurl can use, "direct://" meaning none; on Linux those settings include
/// http_proxy, which libproxy applies to HTTPS too). Settings that cannot be read mean a direct
/// connection, and the reason is in `said`. Never fails.
ProxyChoice chooseProxy(const std::string& url);

/// `url` without the user information ("http://user:secret@host:1" -> "http://host:1").
std::string withoutCredentials(const std::string& url);

}  // namespace zort
