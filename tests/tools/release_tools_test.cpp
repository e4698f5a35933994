/*
 * Runs the built command-line tools as separate processes and judges them by exit status, output
 * and the files they leave. The first two tests give zort-release small files made on the spot,
 * then decode the plan or check that none was written. The others share a fixture that builds a
 * small application bundle, seals it with zort-demo-seal and asks zort-demo-verify about it.
 * Sealing comes after the bundle is complete, so any later change to it counts as a difference.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "product/plan.hpp"
#include "support/tempdir.hpp"
#include "support/zipbuilder.hpp"

namespace zort {
namespace {

const std::string bin = std::string(ZORT_BINARY_DIR) + "/bin/";

// The digest comes from the system's sha256sum, independently of the tool under test. Its output
// starts with 64 hex digits followed by the file name, hence the cut; an empty output gives an
// empty string.
std::string sha256Of(const std::string& path) {
    auto r = test::run({"sha256sum", path});
    return r.out.substr(0, 64);
}

TEST(ReleaseToolTest, WritesAPlanMeasuredFromTheFiles) {
    test::TempDir d;
    test::writeFile(d / "old/integrity.json", R"({"build":7})");
    test::writeFile(d / "new/integrity.json", R"({"build":8})");
    // The archive must hold the same bytes as new/integrity.json, since zort-release compares the
    // two and refuses a shell from another build.
    test::ZipBuilder().file("System/licensing/integrity.json", R"({"build":8})").write(d / "shell.zip");
    test::writeFile(d / "model.bin", std::string(3000, 'm'));
    // Measured rather than written as a number, because the archive's length depends on how libzip
    // lays it out.
    const auto shellSize = static_cast<int64_t>(test::readFile(d / "shell.zip").size());
    auto r = test::run({bin + "zort-release", "--out", d / "plan.json", "--sequence", "9", "--recommended-free", "4096",
                        "--build-identity", d / "new/integrity.json", "--previous-identity", d / "old/integrity.json",
                        "--release-host", "r.example", "--registry-host", "m.example",
                        "--kind", "shell", "--name", "shell", "--file", d / "shell.zip", "--url",
                        "https://r.example/testing/releases/blobs/{sha256}.zip", "--kind", "model", "--name",
                        "Qwen3.5-4B Q4_K_M", "--file", d / "model.bin", "--url",
                        "https://m.example/v2/library/qwen3.5/blobs/sha256:{sha256}", "--path",
                        "System/kesta-models/blobs/sha256-{sha256}"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto plan = decodePlan(test::readFile(d / "plan.json"));
    ASSERT_TRUE(plan) << plan.error().text();
    EXPECT_EQ(plan->Platform, "darwin");
    EXPECT_EQ(plan->Sequence, 9);
    EXPECT_EQ(plan->RecommendedFreeBytes, 4096);
    EXPECT_EQ(plan->Build, sha256Of(d / "new/integrity.json"));
    EXPECT_EQ(plan->PreviousBuild, sha256Of(d / "old/integrity.json"));
    ASSERT_EQ(plan->Assets.size(), 2u);
    const std::string shell = sha256Of(d / "shell.zip"), model = sha256Of(d / "model.bin");
    // The empty string is the path: a shell has none, while the model below must have one.
    EXPECT_EQ(plan->Assets[0], (Asset{"shell", "shell", "https://r.example/testing/releases/blobs/" + shell + ".zip",
                                      shell, "", shellSize}));
    EXPECT_EQ(plan->Assets[1],
              (Asset{"model", "Qwen3.5-4B Q4_K_M", "https://m.example/v2/library/qwen3.5/blobs/sha256:" + model, model,
                     "System/kesta-models/blobs/sha256-" + model, 3000}));
}

TEST(ReleaseToolTest, RefusesWhatWouldMakeABrokenPlan) {
    test::TempDir d;
    test::writeFile(d / "id.json", "{}");
    test::writeFile(d / "empty.zip", "");
    // The first three have no component either, so they are refused before any component matters;
    // the last two fail on the component itself, an empty archive and a model with no --path.
    const std::vector<std::vector<std::string>> cases = {
        {"--out", d / "p.json", "--sequence", "1"},  // no build identity
        {"--out", d / "p.json", "--sequence", "1", "--build-identity", d / "id.json", "--previous-identity",
         d / "id.json"},  // the same build twice
        {"--out", d / "p.json", "--sequence", "x", "--build-identity", d / "id.json"},
        {"--out", d / "p.json", "--sequence", "1", "--build-identity", d / "id.json", "--kind", "shell", "--name",
         "s", "--file", d / "empty.zip", "--url", "https://r/x"},
        {"--out", d / "p.json", "--sequence", "1", "--build-identity", d / "id.json", "--kind", "model", "--name",
         "m", "--file", d / "id.json", "--url", "https://r/x"},  // a model without a path
    };
    // Taken by value because the program's path is inserted in front, and the table is const.
    for (auto args : cases) {
        args.insert(args.begin(), bin + "zort-release");
        auto r = test::run(args);
        // The argument count hints at the failing case: 5, 9 and 7 for the first three, 15 for
        // both of the last two.
        EXPECT_EQ(r.status, 2) << args.size();
        EXPECT_FALSE(test::exists(d / "p.json"));
    }
}

// A freshly sealed bundle for each test. A failed assertion in the setup stops the test before its
// body runs.
class DemoVerifierTest : public ::testing::Test {
protected:
    test::TempDir d;
    std::string app;
    void SetUp() override {
        app = d / "Зорт.app";
        test::writeFile(app + "/Contents/MacOS/Zort", "#!/bin/sh\n", 0755);
        test::writeFile(app + "/Contents/Info.plist", "<plist/>");
        // A framework as bundles lay it out: the binary is reached through two links.
        const std::string framework = app + "/Contents/Frameworks/Core.framework";
        test::writeFile(framework + "/Versions/A/Core", "core");
        ASSERT_EQ(::symlink("A", (framework + "/Versions/Current").c_str()), 0);
        // Opening Core goes through Versions/Current/Core to Versions/A/Core. Both targets are
        // relative, so the links still work when the bundle is copied elsewhere.
        ASSERT_EQ(::symlink("Versions/Current/Core", (framework + "/Core").c_str()), 0);
        // Sealed last: a file added after this point would be reported as a change.
        ASSERT_EQ(test::run({bin + "zort-demo-seal", app}).status, 0);
    }
    int verify() { return test::run({bin + "zort-demo-verify", "--verify", "--deep", "--strict", app}).status; }
};

TEST_F(DemoVerifierTest, SealRecordsALinkUnderItsOwnNameBesideItsTarget) {
    const std::string manifest = test::readFile(app + "/Contents/Seal/manifest");
    // A manifest line is the kind, a tab, the link's target (or "-" for a folder), a tab, and the
    // path inside the bundle. The link is recorded as a link, not followed.
    EXPECT_NE(manifest.find("link\tA\tContents/Frameworks/Core.framework/Versions/Current\n"), std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find("dir\t-\tContents/Frameworks/Core.framework/Versions/A\n"), std::string::npos) << manifest;
}

TEST_F(DemoVerifierTest, AcceptsTheSealedBundleAndRefusesEveryChange) {
    EXPECT_EQ(verify(), 0);
    struct Case {
        const char* name;
        // The undo must restore content, mode and link target exactly, because the next case
        // starts from the same bundle without sealing it again.
        std::function<void()> change, undo;
    };
    const std::string exe = app + "/Contents/MacOS/Zort", plist = app + "/Contents/Info.plist";
    const std::string current = app + "/Contents/Frameworks/Core.framework/Versions/Current";
    const std::string binary = app + "/Contents/Frameworks/Core.framework/Versions/A/Core";
    const std::vector<Case> cases = {
        {"changed file", [&] { test::writeFile(plist, "<plist x/>"); }, [&] { test::writeFile(plist, "<plist/>"); }},
        {"extra file", [&] { test::writeFile(app + "/Contents/extra", "x"); },
         [&] { ::unlink((app + "/Contents/extra").c_str()); }},
        {"missing file", [&] { ::unlink(plist.c_str()); }, [&] { test::writeFile(plist, "<plist/>"); }},
        {"execute bit dropped", [&] { ::chmod(exe.c_str(), 0644); }, [&] { ::chmod(exe.c_str(), 0755); }},
        {"link retargeted",
         [&] {
             ::unlink(current.c_str());
             // No Versions/B exists, and symlink does not mind; the recorded target text alone has
             // to give the change away. The assertion returns from the lambda only, not from the
             // test.
             ASSERT_EQ(::symlink("B", current.c_str()), 0);
         },
         [&] {
             ::unlink(current.c_str());
             ASSERT_EQ(::symlink("A", current.c_str()), 0);
         }},
        {"changed framework binary", [&] { test::writeFile(binary, "CORE"); },
         [&] { test::writeFile(binary, "core"); }},
        {"seal removed", [&] { ::rename((app + "/Contents/Seal").c_str(), (d / "Seal").c_str()); },
         [&] { ::rename((d / "Seal").c_str(), (app + "/Contents/Seal").c_str()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        EXPECT_EQ(verify(), 1);
        c.undo();
        // Checked after each undo, so that a leftover from one case is caught here and cannot pass
        // for the next case's refusal.
        EXPECT_EQ(verify(), 0);
    }
    // Without its options the verifier reports wrong usage with 2, which stays distinct from the 1
    // for a changed bundle.
    EXPECT_EQ(test::run({bin + "zort-demo-verify", app}).status, 2);
}

TEST_F(DemoVerifierTest, ASealHoldsOnAnotherFileSystem) {
    // A tmpfs lists a folder in another order than the disk does; the copy keeps every byte,
    // mode and link. The mount lives only in a private namespace that ends with the shell.
    const std::string verifier = bin + "zort-demo-verify", sealer = bin + "zort-demo-seal";
    // The arguments are $1 the mount point, $2 the bundle, $3 the verifier, $4 the sealer and $5
    // the copy back on disk. With set -e the first failing step ends the script, so status 0 means
    // that both directions were verified.
    const std::string script =
        "set -e\n"
        "mount -t tmpfs zort-seal \"$1\"\n"
        // sealed on the disk, verified on the tmpfs
        "cp -a \"$2\" \"$1/from-disk.app\"\n"
        "\"$3\" --verify --deep --strict \"$1/from-disk.app\"\n"
        // sealed on the tmpfs, verified on the disk
        "cp -a \"$2\" \"$1/sealed-here.app\"\n"
        "rm -r \"$1/sealed-here.app/Contents/Seal\"\n"
        "\"$4\" \"$1/sealed-here.app\"\n"
        "cp -a \"$1/sealed-here.app\" \"$5\"\n"
        "\"$3\" --verify --deep --strict \"$5\"\n";
    test::makeDirs(d / "mnt");
    // The "sh" after the script fills $0, which makes the mount point $1. Creating a mount
    // namespace this way needs the privilege to do so.
    auto r = test::run({"unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh", d / "mnt", app,
                        verifier, sealer, d / "back-on-disk.app"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // This copy lies outside the mount and so outlives the namespace. Its seal was made on the
    // tmpfs, as the one copied from the disk was removed first.
    EXPECT_TRUE(test::exists(d / "back-on-disk.app/Contents/Seal/manifest"));
}

}  // namespace
}  // namespace zort
