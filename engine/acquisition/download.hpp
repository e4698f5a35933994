#pragma once
// Brings one plan component into the installer cache: reuses a verified file, resumes a
// partial one, starts over when the source cannot resume, and verifies what it received.
#include <chrono>
#include <utility>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "acquisition/origin.hpp"
#include "base/error.hpp"
#include "product/journal.hpp"
#include "product/plan.hpp"

namespace zort {

/// Knobs for tests; the defaults are the engine's own values. The program changes only the two
/// limits, to its variant's build settings (the same values but in test variants).
struct FetchOptions {
    /// Connection, redirects, response headers and the whole body.
    std::chrono::milliseconds wholeLimit = std::chrono::hours(3);
    /// Longest wait between two reads that bring data; also when the wait for the response
    /// headers is said to be long.
    std::chrono::milliseconds idleLimit = std::chrono::seconds(90);
    /// Routes a host and port to another address and port, in libcurl's CONNECT_TO form
    /// ("release.example:443:127.0.0.1:40001"; an empty host or port matches any), so that tests
    /// reach a loopback server under the configured host names.
    std::vector<std::string> connectTo;
    /// Longest wait for the response headers (see Settings::headersLimit for the value).
    std::chrono::milliseconds headersLimit = std::chrono::minutes(60);
    /// libcurl options set on every request after the engine's own, as (option, long value).
    /// The engine sets none; tests use one libcurl refuses to see that the download fails.
    std::vector<std::pair<CURLoption, long>> extraOptions;
};

/// The cached file of `asset` in `cacheDir` (named by its digest), downloaded, resumed or
/// reused, and verified, from (and redirected only to) the places `hosts` allow for its kind;
/// the journey tells each step.
Result<std::string> fetchWithUI(const std::string& cacheDir, journey& j, const Asset& asset, const OriginHosts& hosts,
                                const FetchOptions& options = {});

}  // namespace zort
