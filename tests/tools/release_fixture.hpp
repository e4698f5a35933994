#pragma once
// A release of one build for the zort-release tests, and how to run the tool on it.
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/content.hpp"
#include "support/fstools.hpp"
#include "support/tempdir.hpp"
#include "support/zipbuilder.hpp"

namespace zort::release_test {

using Args = std::vector<std::string>;

inline const std::string tool = std::string(ZORT_BINARY_DIR) + "/bin/zort-release";
inline const std::string releaseUrl = "https://r.example/testing/releases/blobs/{sha256}.zip";
inline const std::string modelUrl = "https://m.example/v2/library/qwen3.5/blobs/sha256:{sha256}";
inline const std::string modelPath = "System/kesta-models/blobs/sha256-{sha256}";

inline Args operator+(Args a, const Args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Kind, content and (for files) SHA-256 of every entry under a folder, FIFOs not opened.
inline std::map<std::string, std::string> listing(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& name : test::namesIn(dir)) {
        std::string p = dir + "/" + name;
        struct stat st = test::lstatOf(p);
        if (S_ISREG(st.st_mode))
            out[name] = "file " + test::sha256File(p) + " " + std::to_string(st.st_mode & 07777);
        else if (S_ISLNK(st.st_mode))
            out[name] = "link " + test::linkText(p);
        else if (S_ISDIR(st.st_mode))
            for (const auto& [k, v] : listing(p)) out[name + "/" + k] = v;
        else
            out[name] = "other";
    }
    return out;
}

// A release of one build: an application archive holding the build's identity file, an
// engine archive and two models, with hosts of its own.
class ReleaseTool : public ::testing::Test {
protected:
    test::TempDir d;
    std::string identity = d / "new/System/licensing/integrity.json";
    std::string oldIdentity = d / "old/integrity.json";
    std::string shell = d / "shell.zip", engine = d / "engine.zip";
    std::string fast = d / "fast.gguf", embed = d / "embed.gguf";
    std::string out = d / "plan.json";

    void SetUp() override {
        test::writeFile(identity, R"({"product":"Зорт","build":2})");
        test::writeFile(oldIdentity, R"({"product":"Зорт","build":1})");
        test::ZipBuilder()
            .file("Зорт.app/Contents/Info.plist", "<plist/>")
            .file("System/licensing/integrity.json", test::readFile(identity))
            .write(shell);
        test::ZipBuilder().file("System/engine/bin/kesta", "#!/bin/sh\n", 0755).write(engine);
        test::writeFile(fast, test::randomBytes(3000, 1));
        test::writeFile(embed, test::randomBytes(2000, 2));
    }

    Args globals() const {
        return {"--out", out, "--sequence", "8", "--build-identity", identity, "--release-host", "r.example",
                "--registry-host", "m.example", "--storage-suffix", ".s.example"};
    }
    static Args component(const std::string& kind, const std::string& name, const std::string& file,
                          const std::string& url, const std::string& path = "") {
        Args a = {"--kind", kind, "--name", name, "--file", file, "--url", url};
        if (!path.empty()) a = a + Args{"--path", path};
        return a;
    }
    Args shellPart(const std::string& url = releaseUrl) const { return component("shell", "shell", shell, url); }
    Args enginePart() const { return component("engine", "engine", engine, releaseUrl); }
    Args fastPart(const std::string& url = modelUrl, const std::string& path = modelPath) const {
        return component("model", "Qwen3.5-4B Q4_K_M", fast, url, path);
    }
    Args embedPart(const std::string& path = modelPath) const {
        return component("model", "nomic-embed-text v1.5", embed, modelUrl, path);
    }
    Args release() const { return globals() + shellPart() + enginePart() + fastPart() + embedPart(); }

    test::RunResult runTool(const Args& args) const {
        // A bounded run: a tool that blocks on a special file fails the test instead of hanging it.
        return test::run(Args{"timeout", "20", tool} + args);
    }
};

}  // namespace zort::release_test
