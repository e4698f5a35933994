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
/// the journey tells each step. Fails, among others, with "download connection failed: <cause>;
/// <proxy choice>" when no answer came; "unexpected response (...)" for an answer that is not
/// the component (a resume answered with anything but the rest or the whole under its exact
/// size, which leaves the partial file as it was; a 416 to a resume, which removes it; a whole
/// page that ended short, which leaves none); "download interrupted, retry to resume: %w" when
/// the body broke off; a network failure's text ends with "; the cache keeps data received
/// earlier" when the cache holds any. libcurl's refusal of an option fails as "libcurl refused
/// option <name>: <reason>" before any request.
Result<std::string> fetchWithUI(const std::string& cacheDir, journey& j, const Asset& asset, const OriginHosts& hosts,
                                const FetchOptions& options = {});

}  // namespace zort
