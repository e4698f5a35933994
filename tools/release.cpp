// zort-release: writes the installation plan of a release from its component files.
//
//   zort-release --out plan.json --sequence 8 --build-identity new/System/licensing/integrity.json
//                [--previous-identity old/System/licensing/integrity.json] [--recommended-free BYTES]
//                [--platform darwin]
//                --kind shell --name shell --file shell.zip
//                      --url 'https://releases.example/testing/releases/blobs/{sha256}.zip'
//                --kind model --name 'Qwen3.5-4B Q4_K_M' --file model.gguf
//                      --url 'https://registry.example/v2/library/qwen3.5/blobs/sha256:{sha256}'
//                      --path 'System/kesta-models/blobs/sha256-{sha256}'
//
// Each --kind starts a component; components keep their order on the command line, which is
// the order of download and installation. "{sha256}" in --url and --path becomes the file's
// digest. Sizes and digests are measured from the files, never typed by hand.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sha256.hpp"

namespace {

struct Component {
    std::string kind, name, file, url, path;
};

[[noreturn]] void fail(const std::string& msg) {
    std::cerr << "zort-release: " << msg << "\n";
    std::exit(2);
}

std::string substitute(std::string text, const std::string& digest) {
    for (size_t at = text.find("{sha256}"); at != std::string::npos; at = text.find("{sha256}", at + digest.size()))
        text.replace(at, 8, digest);
    return text;
}

long long parseCount(const std::string& flag, const std::string& v) {
    char* end = nullptr;
    errno = 0;
    long long n = std::strtoll(v.c_str(), &end, 10);
    if (v.empty() || *end || errno) fail(flag + " needs a whole number, not \"" + v + "\"");
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out, buildIdentity, previousIdentity, platform = "darwin";
    long long sequence = -1, recommended = 0;
    std::vector<Component> components;
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        if (i + 1 >= argc) fail(flag + " needs a value");
        std::string v = argv[++i];
        auto current = [&]() -> Component& {
            if (components.empty()) fail(flag + " before the first --kind");
            return components.back();
        };
        if (flag == "--out") out = v;
        else if (flag == "--sequence") sequence = parseCount(flag, v);
        else if (flag == "--recommended-free") recommended = parseCount(flag, v);
        else if (flag == "--platform") platform = v;
        else if (flag == "--build-identity") buildIdentity = v;
        else if (flag == "--previous-identity") previousIdentity = v;
        else if (flag == "--kind") components.push_back({v, "", "", "", ""});
        else if (flag == "--name") current().name = v;
        else if (flag == "--file") current().file = v;
        else if (flag == "--url") current().url = v;
        else if (flag == "--path") current().path = v;
        else fail("unknown option " + flag);
    }
    if (out.empty() || sequence < 0 || buildIdentity.empty()) fail("--out, --sequence and --build-identity are required");

    auto build = zort::tools::fileSha256(buildIdentity);
    if (!build) fail("cannot read " + buildIdentity);
    std::string previous;
    if (!previousIdentity.empty()) {
        auto p = zort::tools::fileSha256(previousIdentity);
        if (!p) fail("cannot read " + previousIdentity);
        if (*p == *build) fail("the previous build has the same identity as the new one");
        previous = *p;
    }

    nlohmann::ordered_json plan;
    plan["Platform"] = platform;
    plan["Build"] = *build;
    plan["PreviousBuild"] = previous;
    plan["Sequence"] = sequence;
    plan["RecommendedFreeBytes"] = recommended;
    plan["DesktopFolderVersion"] = 1;
    plan["Assets"] = nlohmann::ordered_json::array();
    for (const auto& c : components) {
        if (c.name.empty() || c.file.empty() || c.url.empty()) fail("component " + c.kind + " needs --name, --file and --url");
        if (c.kind == "model" && c.path.empty()) fail("model " + c.name + " needs --path");
        struct stat st;
        if (::stat(c.file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
            fail(c.file + " is not a non-empty regular file");
        auto digest = zort::tools::fileSha256(c.file);
        if (!digest) fail("cannot read " + c.file);
        nlohmann::ordered_json a;
        a["Kind"] = c.kind;
        a["Name"] = c.name;
        a["URL"] = substitute(c.url, *digest);
        a["SHA256"] = *digest;
        a["Path"] = substitute(c.path, *digest);
        a["Size"] = static_cast<long long>(st.st_size);
        plan["Assets"].push_back(a);
    }
    std::string tmp = out + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << plan.dump(2) << "\n";
        if (!f.flush()) fail("cannot write " + tmp);
    }
    if (std::rename(tmp.c_str(), out.c_str()) != 0) fail("cannot write " + out + ": " + std::strerror(errno));
    return 0;
}
