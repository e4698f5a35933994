#include "base/sha256.hpp"

#include <openssl/evp.h>

#include "base/hexdigest.hpp"

namespace zort {

void Sha256::Free::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

Result<Sha256> Sha256::start() {
    std::unique_ptr<evp_md_ctx_st, Free> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return Error("sha256 failed");
    return Sha256(std::move(ctx));
}

Status Sha256::update(const void* data, size_t size) {
    if (EVP_DigestUpdate(ctx_.get(), data, size) != 1) return Error("sha256 failed");
    return {};
}

Result<std::string> Sha256::finish() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), md, &len) != 1) return Error("sha256 failed");
    return toHex(md, len);
}

Result<std::string> Sha256::of(std::string_view bytes) {
    Sha256 digest = TRY(start());
    TRY(digest.update(bytes));
    return digest.finish();
}

}  // namespace zort
