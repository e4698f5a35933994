#pragma once
// Where a component may be downloaded from. The parser is deliberately strict: anything it
// cannot read without guessing is refused, so that the host judged here is the host the HTTP
// client connects to.
#include <optional>
#include <string>
#include <string_view>

#include "base/settings.hpp"

namespace zort {

/// The parts of an absolute URL that the origin policy looks at.
struct ParsedURL {
    std::string scheme;               ///< lowercased
    bool hasUserInfo = false;         ///< the authority holds an "@", even with an empty name
    std::optional<std::string> port;  ///< as written: nullopt when absent, "" for a bare colon
    std::string host;                 ///< lowercased, without the brackets of an IPv6 literal
    std::string path;                 ///< percent-decoded; query and fragment are dropped
};

/// Parses an absolute "scheme://authority/path?query#fragment" URL. Fails (nullopt) on control
/// characters or spaces, a missing scheme or authority, a host with characters outside letters,
/// digits, "-", "." and "_" (or a bracketed IPv6 literal), a port that is not all digits, and a
/// malformed percent escape in the path.
std::optional<ParsedURL> parseURL(std::string_view text);

/// The hosts the policy admits: lowercase names, the storage suffix beginning with ".".
struct OriginHosts {
    std::string_view release;
    std::string_view registry;
    std::string_view storageSuffix;
};

/// The path under which the release host serves component archives.
inline constexpr std::string_view releasePrefix = "/testing/releases/blobs/";

/// True when `url` may be fetched for a component of kind `kind`: HTTPS, no user information,
/// port absent, empty or "443"; kind "model" from the registry host or any host under the
/// storage suffix; every other kind from the release host under `releasePrefix`.
bool safeURL(const ParsedURL& url, std::string_view kind, const OriginHosts& hosts);

/// The hosts of the origin policy among the build settings.
OriginHosts originHosts(const Settings& settings);

}  // namespace zort
