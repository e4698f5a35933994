#pragma once
// The build settings the unit and component tests run the engine with: loopback-friendly test
// hosts (the names the HTTPS test server answers to) and a signature check that always fails.
#include <string_view>

#include "acquisition/origin.hpp"
#include "base/settings.hpp"

namespace zort::test {

/// The test settings, carrying `planText` as the embedded plan.
inline Settings settings(std::string_view planText = {}) {
    return Settings{planText,       ZORT_TEST_RELEASE_HOST,  ZORT_TEST_REGISTRY_HOST,
                    ZORT_TEST_STORAGE_SUFFIX, ZORT_TEST_SUPPORT_EMAIL, "/bin/false"};
}

/// The origin policy's hosts of the test settings.
inline OriginHosts hosts() {
    return {ZORT_TEST_RELEASE_HOST, ZORT_TEST_REGISTRY_HOST, ZORT_TEST_STORAGE_SUFFIX};
}

}  // namespace zort::test
