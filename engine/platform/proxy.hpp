#pragma once
// The proxy the user's system is set to use for an address, as desktop programs find it: on
// Linux through libproxy (desktop settings, PAC files, WPAD), on macOS through the system's own
// proxy configuration (System Settings, PAC files).
#include <string>
#include <vector>

#include "base/error.hpp"

namespace zort::platform {

/// The proxies the system's settings name for `url`, best first, each as a URL of the proxy
/// ("http://host:port", "https://host:port", "socks5://host:port") or "direct://" for a direct
/// connection; empty when the settings name none. A PAC file the settings name is fetched and
/// run. Fails with "system proxy settings: <reason>" when the settings cannot be read or
/// evaluated.
Result<std::vector<std::string>> systemProxies(const std::string& url);

}  // namespace zort::platform
