#include "seal.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "sha256.hpp"

namespace zort::tools {

std::optional<std::string> computeSeal(const std::string& app) {
    namespace fs = std::filesystem;
    const fs::path contents = fs::path(app) / "Contents";
    struct stat st;
    if (::lstat(contents.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    std::map<std::string, std::string> entries;  // sorted by path
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(contents, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Lexically: fs::relative would resolve a link to what it points at, and the link's
        // entry would then overwrite its target's, in an order the file system's listing decides.
        const std::string rel = it->path().lexically_relative(app).string();
        if (rel == "Contents/Seal" || rel.rfind("Contents/Seal/", 0) == 0) continue;
        if (::lstat(it->path().c_str(), &st) != 0) return std::nullopt;
        if (S_ISLNK(st.st_mode)) {
            std::string target(4096, '\0');
            ssize_t n = ::readlink(it->path().c_str(), target.data(), target.size());
            if (n < 0) return std::nullopt;
            target.resize(static_cast<size_t>(n));
            entries[rel] = "link\t" + target;
        } else if (S_ISDIR(st.st_mode)) {
            entries[rel] = "dir\t-";
        } else if (S_ISREG(st.st_mode)) {
            auto digest = fileSha256(it->path().string());
            if (!digest) return std::nullopt;
            entries[rel] = std::string((st.st_mode & S_IXUSR) ? "exec\t" : "file\t") + *digest;
        } else {
            return std::nullopt;  // nothing else belongs in a bundle
        }
    }
    if (ec) return std::nullopt;
    std::string out;
    for (const auto& [rel, what] : entries) out += what + "\t" + rel + "\n";
    return out;
}

}  // namespace zort::tools
