#include "support/content.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <random>
#include <vector>

namespace zort::test {

namespace {
std::string hex(const unsigned char* md, unsigned n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < n; ++i) {
        s += digits[md[i] >> 4];
        s += digits[md[i] & 15];
    }
    return s;
}
}  // namespace

std::string randomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xff);
    return s;
}

std::string sha256Hex(std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
    return hex(md, n);
}

std::string sha256File(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<char> buf(1 << 20);
    ssize_t got;
    bool ok = true;
    while ((got = ::read(fd, buf.data(), buf.size())) != 0) {
        if (got < 0) {
            ok = false;
            break;
        }
        EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(got));
    }
    ::close(fd);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_DigestFinal_ex(ctx, md, &n);
    EVP_MD_CTX_free(ctx);
    return ok ? hex(md, n) : "";
}

}  // namespace zort::test
