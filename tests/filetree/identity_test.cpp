/*
 * Checks when a folder on disk counts as an installation of a given build: its identity file must
 * hash to the digest in the plan, and neither the folder, the app bundle nor the way to that file
 * may be a link or of the wrong kind. The fixture builds a small valid installation and stores its
 * real digest in `plan`. The table tests rebuild it in a fresh directory for each case, change one
 * thing and ask again. knownInstall answers yes or no, while readIdentity also tells an error from
 * an installation that has no usable identity file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "filetree/identity.hpp"
#include "product/layout.hpp"
#include "support/tempdir.hpp"

namespace zort {
namespace {

// The expected digest comes from the system's own tool, not from the code under test. Its output
// is the digest followed by the file name, so the first 64 characters are the lower-case hex
// digest.
std::string sha256sum(const std::string& path) {
    auto r = test::run({"sha256sum", path});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(0, 64);
}

class KnownInstallTest : public ::testing::Test {
protected:
    // Runs before each test and again from installAt, so it must work from the current `folder`
    // and `identity` and set both digests anew. The digest is taken after the write, from the
    // bytes on disk.
    void SetUp() override {
        test::makeDirs(folder + "/Зорт.app/Contents");
        test::writeFile(identity, R"({"edition":8})");
        plan.Build = sha256sum(identity);
        // Has the form of a digest, 64 hex digits, but belongs to no file here, so a match against
        // it would show that the wrong field was used.
        plan.PreviousBuild = std::string(64, 'a');
    }
    // The same installation again inside `root`, for one case of a table.
    void installAt(const std::string& root) {
        // The members themselves are reassigned, so the case lambdas, which reach them by
        // reference, act on the new installation.
        folder = root + "/Зорт";
        identity = folder + "/System/licensing/integrity.json";
        SetUp();
    }
    test::TempDir base;
    // Members are initialised in the order they are declared: `base` must stay above `folder`, and
    // `folder` above `identity`.
    std::string folder = base / "Зорт";
    std::string identity = folder + "/System/licensing/integrity.json";
    Plan plan;
};

TEST_F(KnownInstallTest, RecognisesTheBuildItWasAskedAbout) {
    EXPECT_TRUE(knownInstall(folder, plan));
    // The plan's previous build, asked in the place of the build.
    Plan previous = plan;
    // Now both fields hold the digest of 64 'a's, and the installation must not be recognised.
    // Below, Build alone is put right and the answer turns to yes, so PreviousBuild has no say.
    previous.Build = plan.PreviousBuild;
    EXPECT_FALSE(knownInstall(folder, previous));
    previous.Build = plan.Build;
    EXPECT_TRUE(knownInstall(folder, previous));
}

TEST_F(KnownInstallTest, AnIdentityFileOfExactlyTheLimitCounts) {
    // 33554432 is 32 * 1024 * 1024, the largest size accepted. The content is not valid JSON, so
    // recognition rests on the digest and not on parsing.
    test::writeFile(identity, std::string(33554432, '{'));
    plan.Build = sha256sum(identity);
    EXPECT_TRUE(knownInstall(folder, plan));
}

TEST_F(KnownInstallTest, AnythingUnprovenIsNotTheBuild) {
    // Moves `path` aside and leaves a link in its place. With an empty `to` the link leads to the
    // moved original, so everything behind it still matches and the link itself is the only reason
    // to refuse.
    auto relink = [](const std::string& path, const std::string& to) {
        std::string moved = path + ".moved";
        ASSERT_EQ(::rename(path.c_str(), moved.c_str()), 0);
        ASSERT_EQ(::symlink(to.empty() ? moved.c_str() : to.c_str(), path.c_str()), 0);
    };
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"no folder", [&] { ASSERT_EQ(::rename(folder.c_str(), (folder + ".gone").c_str()), 0); }},
        {"the folder is a link to a real installation", [&] { relink(folder, ""); }},
        {"the folder is a file",
         [&] {
             ASSERT_EQ(::rename(folder.c_str(), (folder + ".gone").c_str()), 0);
             test::writeFile(folder, "x");
         }},
        {"no Зорт.app", [&] { ASSERT_EQ(::rename((folder + "/Зорт.app").c_str(), (folder + "/Other.app").c_str()), 0); }},
        {"Зорт.app is a link to a real bundle", [&] { relink(folder + "/Зорт.app", ""); }},
        {"Зорт.app is a file",
         [&] {
             ASSERT_EQ(::rename((folder + "/Зорт.app").c_str(), (folder + "/Other.app").c_str()), 0);
             test::writeFile(folder + "/Зорт.app", "x");
         }},
        {"System is a link", [&] { relink(folder + "/System", ""); }},
        {"System/licensing is a link", [&] { relink(folder + "/System/licensing", ""); }},
        {"the identity file is a link", [&] { relink(identity, ""); }},
        {"the identity file is missing", [&] { ASSERT_EQ(::unlink(identity.c_str()), 0); }},
        {"the identity file is a folder",
         [&] {
             ASSERT_EQ(::unlink(identity.c_str()), 0);
             test::makeDirs(identity);
         }},
        {"the identity file is a pipe",
         [&] {
             // Opening a pipe for reading normally blocks until a writer comes, so a plain open
             // here would hang the test instead of failing it.
             ASSERT_EQ(::unlink(identity.c_str()), 0);
             ASSERT_EQ(::mkfifo(identity.c_str(), 0600), 0);
         }},
        {"the identity file is one byte over the limit",
         [&] {
             test::writeFile(identity, std::string(33554433, '{'));
             // The digest is taken again so that it matches the larger file; the size is then the
             // only thing wrong.
             plan.Build = sha256sum(identity);
         }},
        {"the identity file is of another build", [&] { test::writeFile(identity, R"({"edition":7})"); }},
        {"the build is written in capitals",
         [&] {
             // The digest is compared as text in lower case. The cast to unsigned char is needed
             // because toupper is undefined for negative values.
             for (auto& c : plan.Build) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         }},
        {"the plan names no build", [&] { plan.Build.clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir fresh;
        installAt(fresh.path());
        // Proves the installation good before the case changes it; otherwise the refusal below
        // could come from a faulty setup.
        ASSERT_TRUE(knownInstall(folder, plan));
        c.arrange();
        EXPECT_FALSE(knownInstall(folder, plan));
    }
}

TEST_F(KnownInstallTest, ReadIdentityTellsNoIdentityFromAFolderThatIsNoInstallation) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* error;  // nullptr: read, with `present`; "%s" stands for the folder
        bool present;
    };
    const Case cases[] = {
        {"the identity file", [] {}, nullptr, true},
        {"without Зорт.app, which only knownInstall asks for",
         [&] { ASSERT_EQ(::rename((folder + "/Зорт.app").c_str(), (folder + "/Other.app").c_str()), 0); }, nullptr, true},
        {"no identity file", [&] { ASSERT_EQ(::unlink(identity.c_str()), 0); }, nullptr, false},
        {"a pipe in its place",
         [&] {
             ASSERT_EQ(::unlink(identity.c_str()), 0);
             ASSERT_EQ(::mkfifo(identity.c_str(), 0600), 0);
         },
         nullptr, false},
        {"the folder is a link",
         [&] {
             ASSERT_EQ(::rename(folder.c_str(), (folder + ".real").c_str()), 0);
             ASSERT_EQ(::symlink((folder + ".real").c_str(), folder.c_str()), 0);
         },
         "linked or non-directory path: %s", false},
        {"System/licensing is a file",
         [&] {
             // rmdir removes only an empty folder, so the identity file has to go first.
             ASSERT_EQ(::unlink(identity.c_str()), 0);
             ASSERT_EQ(::rmdir((folder + "/System/licensing").c_str()), 0);
             test::writeFile(folder + "/System/licensing", "x");
         },
         "non-directory in path", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir fresh;
        installAt(fresh.path());
        c.arrange();
        auto read = readIdentity(folder);
        if (c.error) {
            ASSERT_FALSE(read);
            // An error text without "%s" is expected as it stands; the other has the case's own
            // folder put in.
            EXPECT_EQ(read.error().text(), format(c.error, folder));
            continue;
        }
        ASSERT_TRUE(read) << read.error().text();
        EXPECT_EQ(read->present, c.present);
        // installAt has just set plan.Build for this case's file. Where no identity is present the
        // digest must be empty, not a digest of nothing.
        EXPECT_EQ(read->digest, c.present ? std::optional<std::string>(plan.Build) : std::nullopt);
    }
}

}  // namespace
}  // namespace zort
