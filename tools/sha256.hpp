#pragma once
// SHA-256 of a whole file, for the release tools.
#include <openssl/evp.h>

#include <fstream>
#include <optional>
#include <string>

#include "base/hexdigest.hpp"

namespace zort::tools {

inline std::optional<std::string> fileSha256(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::string buf(1 << 20, '\0');
    while (f) {
        f.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(f.gcount()));
    }
    bool bad = f.bad();
    unsigned char md[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    if (bad) return std::nullopt;
    return toHex(md, len);
}

}  // namespace zort::tools
