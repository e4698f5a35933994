/*
 * Writes a small product folder and builds plans whose identities are digests of identity texts,
 * so equal text gives matching identities.
 */
#include "support/installs.hpp"

#include "support/tempdir.hpp"

namespace zort::test {

std::string makeInstall(const std::string& folder, const std::string& identityText) {
    makeDirs(folder + "/Зорт.app/Contents");
    writeFile(folder + "/System/licensing/integrity.json", identityText);
    return sha256Hex(identityText);
}

Plan planFor(const std::string& buildText, const std::string& previousText) {
    Plan p;
    p.Platform = "darwin";
    p.Build = sha256Hex(buildText);
    // An empty text gives an empty identity, not the digest of empty input.
    p.PreviousBuild = previousText.empty() ? "" : sha256Hex(previousText);
    return p;
}

}  // namespace zort::test
