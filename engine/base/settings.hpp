#pragma once
// Build settings, fixed into each engine variant by its generated source file. There is no
// run-time configuration: the program never reads these from outside. The entry builds the
// value once and hands it down; nothing deeper reaches for the generated source, so a test
// passes the settings it means instead of linking a variant's.
#include <chrono>
#include <string_view>

namespace zort {

struct Settings {
    std::string_view planText;       ///< the embedded plan, JSON
    std::string_view releaseHost;    ///< release host of the origin policy
    std::string_view registryHost;   ///< model registry host
    std::string_view storageSuffix;  ///< object-storage host suffix, begins with "."
    std::string_view supportEmail;   ///< support address in the guidance texts
    std::string_view codesignTool;   ///< signature verifier, run with --verify --deep --strict
    std::chrono::seconds idleLimit{90};  ///< longest wait for a download's next data
    /// Longest wait for a download's response headers. A proxy that scans whole files answers
    /// only once it has fetched and checked the file: for the largest model (6.2 GiB) at the
    /// 2.2 MiB/s such a proxy was seen to manage (300 MiB in 137 s), that is about 48 minutes.
    std::chrono::seconds headersLimit{3600};
};

/// The settings of this engine variant. Defined only by the variant's generated source, which
/// the engine's entry and the release tool link (nothing else calls it); never fails.
Settings variantSettings();

}  // namespace zort
