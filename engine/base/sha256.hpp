#pragma once
// SHA-256, the one digest of the system (build identities, component checks, release plans),
// over OpenSSL's EVP interface and fed in pieces of any size.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

struct evp_md_ctx_st;

namespace zort {

class Sha256 {
public:
    /// A digest of nothing yet. Fails ("sha256 failed") only when OpenSSL cannot set one up.
    static Result<Sha256> start();
    /// Adds `size` bytes at `data`. Fails ("sha256 failed") only on a fault inside OpenSSL.
    Status update(const void* data, size_t size);
    Status update(std::string_view bytes) { return update(bytes.data(), bytes.size()); }
    /// The digest of all bytes added, as 64 lowercase hex digits; nothing may be added after.
    /// Fails ("sha256 failed") only on a fault inside OpenSSL.
    Result<std::string> finish();

    /// The digest of `bytes` at once, as 64 lowercase hex digits.
    static Result<std::string> of(std::string_view bytes);

private:
    struct Free {
        void operator()(evp_md_ctx_st* ctx) const;
    };
    explicit Sha256(std::unique_ptr<evp_md_ctx_st, Free> ctx) : ctx_(std::move(ctx)) {}
    std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

}  // namespace zort
