#include "support/installs.hpp"

#include <openssl/evp.h>

#include "base/hexdigest.hpp"
#include "support/tempdir.hpp"

namespace zort::test {

std::string sha256Hex(const std::string& data) {
    unsigned char md[32];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    return toHex(md, len);
}

std::string makeInstall(const std::string& folder, const std::string& identityText) {
    makeDirs(folder + "/Зорт.app/Contents");
    writeFile(folder + "/System/licensing/integrity.json", identityText);
    return sha256Hex(identityText);
}

Plan planFor(const std::string& buildText, const std::string& previousText) {
    Plan p;
    p.Platform = "darwin";
    p.Build = sha256Hex(buildText);
    p.PreviousBuild = previousText.empty() ? "" : sha256Hex(previousText);
    return p;
}

}  // namespace zort::test
