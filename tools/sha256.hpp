/*
 * Reads the file in pieces of one megabyte, so memory use does not grow with its size.
 */
#pragma once
// SHA-256 of a whole file, for the release tools.
#include <fstream>
#include <optional>
#include <string>

#include "base/sha256.hpp"

namespace zort::tools {

inline std::optional<std::string> fileSha256(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    auto sha = Sha256::start();
    if (!sha) return std::nullopt;
    std::string buf(1 << 20, '\0');
    while (f) {
        f.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        if (!sha->update(buf.data(), static_cast<size_t>(f.gcount()))) return std::nullopt;
    }
    // Reaching the end sets eof and fail but not bad, so only a genuine read error stops here.
    if (f.bad()) return std::nullopt;
    auto hex = sha->finish();
    if (!hex) return std::nullopt;
    return *hex;
}

}  // namespace zort::tools
