#pragma once
// Build settings, fixed into each engine variant by its generated source file. There is no
// run-time configuration: the program never reads these from outside.
#include <string_view>

namespace zort::settings {

extern const std::string_view planText;       ///< the embedded plan, JSON
extern const std::string_view releaseHost;    ///< release host of the origin policy
extern const std::string_view registryHost;   ///< model registry host
extern const std::string_view storageSuffix;  ///< object-storage host suffix, begins with "."
extern const std::string_view supportEmail;   ///< support address in the guidance texts
extern const std::string_view codesignTool;   ///< signature verifier, run with --verify --deep --strict

}  // namespace zort::settings
