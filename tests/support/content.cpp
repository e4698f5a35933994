/*
 * Makes repeatable test payloads and computes SHA-256 digests of memory or of files, which are
 * read in blocks of 1 MiB.
 */
#include "support/content.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "base/fd.hpp"
#include "base/sha256.hpp"

namespace zort::test {

std::string randomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xff);
    return s;
}

std::string sha256Hex(std::string_view data) { return Sha256::of(data).value(); }

std::string sha256File(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return "";
    Sha256 sha = Sha256::start().value();
    std::vector<char> buf(1 << 20);
    ssize_t got;
    while ((got = ::read(fd.get(), buf.data(), buf.size())) != 0) {
        // A read that fails midway gives "", not the digest of the part read so far.
        if (got < 0) return "";
        if (!sha.update(buf.data(), static_cast<size_t>(got))) return "";
    }
    return sha.finish().value();
}

}  // namespace zort::test
