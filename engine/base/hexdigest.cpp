#include "base/hexdigest.hpp"

#include <regex>

namespace zort {

namespace {
const std::regex hexDigestPattern("^[0-9a-f]{64}$", std::regex::ECMAScript | std::regex::optimize);
}

bool isHexDigest(std::string_view s) { return std::regex_match(s.begin(), s.end(), hexDigestPattern); }

std::string toHex(const unsigned char* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out(n * 2, '0');
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    return out;
}

}  // namespace zort
