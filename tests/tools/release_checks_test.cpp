// zort-release refuses every plan that would fail each user's installation, and every command
// line it cannot read without guessing; a refusal leaves the folder as it found it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include "acquisition/origin.hpp"
#include "product/plan.hpp"
#include "support/settings.hpp"
#include "tools/release_fixture.hpp"

namespace zort::release_test {
namespace {

TEST_F(ReleaseTool, WritesThePlanOfARelease) {
    // The fixture's full command line: shell, engine, then the two models. The order matters
    // below, because assets are looked up by position.
    auto r = runTool(release());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto plan = decodePlan(test::readFile(out));
    ASSERT_TRUE(plan) << plan.error().text();
    EXPECT_EQ(plan->Platform, "darwin");
    // The build is named by the SHA-256 of the identity file itself, computed here by the test's
    // own helper.
    EXPECT_EQ(plan->Build, test::sha256File(identity));
    ASSERT_EQ(plan->Assets.size(), 4u);
    const std::string f = test::sha256File(fast);
    // Index 2 is the first model, after shell and engine. Its digest replaces {sha256} in both the
    // address and the path, and 3000 is the number of random bytes the fixture wrote to the file.
    EXPECT_EQ(plan->Assets[2], (Asset{"model", "Qwen3.5-4B Q4_K_M", "https://m.example/v2/library/qwen3.5/blobs/sha256:" + f,
                                      f, "System/kesta-models/blobs/sha256-" + f, 3000}));
    // Nothing but the plan is left beside it.
    EXPECT_EQ(test::namesIn(d.path()), (std::set<std::string>{"new", "old", "shell.zip", "engine.zip", "fast.gguf",
                                                               "embed.gguf", "plan.json"}));
}

TEST_F(ReleaseTool, HelpShowsTheWholeCommandLine) {
    // Help has to work alone: the options that are otherwise required are missing here, and the
    // status must still be 0 with the text on standard output.
    auto r = runTool({"--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* option : {"--out", "--sequence", "--build-identity", "--previous-identity", "--recommended-free",
                               "--platform", "--release-host", "--registry-host", "--storage-suffix", "--kind",
                               "--name", "--file", "--url", "--path", "--help", "{sha256}"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

TEST_F(ReleaseTool, RefusesEveryPlanTheEngineWouldRefuse) {
    // The special files are made before the folder is listed, so they belong to the state that
    // each refusal must preserve. Nobody opens the other end of the FIFO, so a tool that opened it
    // in blocking mode would wait until the time limit.
    const std::string fifo = d / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/null", (d / "console").c_str()), 0);
    // A second name for the same inode. It serves two cases, a component given twice and an output
    // that is also an input, which comparing path strings alone would not catch.
    ASSERT_EQ(::link(fast.c_str(), (d / "fast-link.gguf").c_str()), 0);
    test::makeDirs(d / "folder");
    // Shell and engine take the numbers 1 and 2, so the first model added after this is component
    // 3 and a second one is component 4, as the expected messages say.
    const Args noModels = globals() + shellPart() + enginePart();
    // Replaces a value in a copy of the global options. Appending the option again would not do,
    // because a repeated option is itself refused with "given twice". An option that is not among
    // the globals leaves the copy unchanged, which is why --platform is appended instead.
    auto withGlobal = [&](const std::string& option, const std::string& value) {
        Args g = globals();
        for (size_t i = 0; i + 1 < g.size(); ++i)
            if (g[i] == option) g[i + 1] = value;
        return g;
    };
    auto outAt = [&](const std::string& where) { return withGlobal("--out", where) + shellPart() + enginePart(); };
    // Component numbers in the messages start at 1. A reason that begins with such a prefix also
    // checks that the right component is blamed; the cases without it check the wording alone.
    const std::string c1 = "component 1 (shell \"shell\"): ";
    const std::string c3 = "component 3 (model \"Qwen3.5-4B Q4_K_M\"): ";
    // One refused command line: a label for the trace, the arguments, and a piece of text that the
    // message must contain.
    struct Case {
        const char* name;
        Args args;
        std::string reason;
    };
    // Each case starts from working parts and spoils something in them. Some are less plain than
    // their names: for the missing identity the two archives swap roles, so the identity file is
    // present but inside the engine component; the default-host case builds its own globals
    // because the fixture's always name a release host; System/./models/m must be seen as the same
    // place as System/models/m; and the bytes c0 af are an overlong form of '/'.
    const std::vector<Case> cases = {
        // Where components may come from: the engine's own origin policy, with these hosts.
        {"plain http", globals() + shellPart("http://r.example/testing/releases/blobs/{sha256}.zip"),
         c1 + "the origin policy refuses http://r.example/testing/releases/blobs/"},
        {"a port", globals() + shellPart("https://r.example:8443/testing/releases/blobs/{sha256}.zip"),
         "a port other than 443"},
        {"user information", globals() + shellPart("https://u@r.example/testing/releases/blobs/{sha256}.zip"),
         "user information in the address"},
        {"host with a trailing dot", globals() + shellPart("https://r.example./testing/releases/blobs/{sha256}.zip"),
         "host r.example. is not the release host r.example"},
        {"outside the release prefix", globals() + shellPart("https://r.example/testing/releases/blob/{sha256}.zip"),
         "path does not begin with /testing/releases/blobs/"},
        {"model from the release host", noModels + fastPart(releaseUrl),
         c3 + "the origin policy refuses https://r.example/testing/releases/blobs/"},
        {"another release host than the default", Args{"--out", out, "--sequence", "8", "--build-identity", identity} +
                                                      shellPart(),
         "is not the release host"},
        {"not a URL", globals() + shellPart("https://r.example/testing/releases/blobs/{sha256}.zip#x y"),
         "not a URL the engine can read"},
        {"unsubstituted placeholder", globals() + shellPart("https://r.example/testing/releases/blobs/{sha}.zip"),
         c1 + "unsubstituted placeholder in https://r.example/testing/releases/blobs/{sha}.zip"},
        // What the installation knows.
        {"unknown kind", globals() + component("theme", "t", shell, releaseUrl),
         "component 1 (theme \"t\"): unknown kind; the engine installs only shell, engine and model"},
        {"miscapitalised kind", globals() + component("Shell", "shell", shell, releaseUrl),
         "component 1 (Shell \"shell\"): unknown kind"},
        {"another platform", withGlobal("--out", out) + Args{"--platform", "linux"} + shellPart(),
         "--platform linux: the engine installs only darwin plans"},
        {"the same component twice", noModels + fastPart() + component("model", "again", d / "fast-link.gguf", modelUrl,
                                                                      "System/kesta-models/other"),
         "component 4 (model \"again\"): the same file as component 3"},
        {"two models at one path", noModels + fastPart(modelUrl, "System/models/m") + embedPart("System/./models/m"),
         "component 4 (model \"nomic-embed-text v1.5\"): path System/./models/m collides with the path of component 3"},
        {"a model inside another model", noModels + fastPart(modelUrl, "System/m") + embedPart("System/m/inner"),
         "collides with the path of component 3"},
        {"model path climbing out", noModels + fastPart(modelUrl, "System/../../x"),
         c3 + "path System/../../x breaks the packaged-path rule: invalid packaged path"},
        {"absolute model path", noModels + fastPart(modelUrl, "/System/x"), "invalid packaged path"},
        {"model path at the root", noModels + fastPart(modelUrl, "System/.."), "path escaped"},
        {"model without a path", noModels + component("model", "m", fast, modelUrl),
         "component 3 (model \"m\"): --path is required for a model"},
        {"path for an archive", globals() + component("shell", "shell", shell, releaseUrl, "System/x"),
         c1 + "--path is for models only"},
        {"no components", globals(), "the plan has no components"},
        {"negative free space", globals() + Args{"--recommended-free", "-1"} + shellPart(),
         "--recommended-free must not be negative"},
        {"identity of another build", withGlobal("--build-identity", oldIdentity) + shellPart(),
         "--build-identity " + oldIdentity + " does not match System/licensing/integrity.json in " + shell},
        {"no identity in the application archive",
         globals() + component("shell", "shell", engine, releaseUrl) + component("engine", "e", shell, releaseUrl),
         "no shell archive holds System/licensing/integrity.json"},
        {"same build as the previous", globals() + Args{"--previous-identity", identity} + shellPart(),
         "the previous build has the same identity as the new one"},
        {"component is a folder", globals() + component("shell", "shell", d / "new/System", releaseUrl),
         "is not a regular file"},
        // Text the plan cannot carry.
        {"invalid UTF-8 name", globals() + component("shell", "\xff", shell, releaseUrl), "--name is not valid UTF-8"},
        {"truncated UTF-8 in a URL", globals() + shellPart(releaseUrl + "\xd0"), "--url is not valid UTF-8"},
        {"overlong UTF-8 path", noModels + fastPart(modelUrl, "System/\xc0\xaf"), "--path is not valid UTF-8"},
        {"UTF-16 surrogate in a kind", globals() + component("\xed\xa0\x80", "s", shell, releaseUrl),
         "--kind is not valid UTF-8"},
        // The command line itself.
        {"unknown option at the end", release() + Args{"--frobnicate"}, "unknown option --frobnicate"},
        {"unknown option with a value", release() + Args{"--colour", "red"}, "unknown option --colour"},
        {"stray argument", release() + Args{"plan.json"}, "unexpected argument plan.json"},
        {"missing value", globals() + Args{"--kind", "shell", "--name", "--file", shell, "--url", releaseUrl},
         "--name needs a value"},
        {"missing value at the end", globals() + Args{"--kind", "shell", "--name", "shell", "--file", shell, "--url"},
         "--url needs a value"},
        {"repeated option", release() + Args{"--out", d / "other.json"}, "--out given twice"},
        {"repeated component option", globals() + shellPart() + Args{"--name", "again"},
         "--name given twice in component 1"},
        {"component option before a kind", globals() + Args{"--name", "x"} + shellPart(),
         "--name before the first --kind"},
        {"no arguments", {}, "--out, --sequence and --build-identity are required"},
        // Files it must not write or wait for.
        {"output is an input", outAt(shell), "--out " + shell + " is one of the inputs"},
        {"output is a hard link of an input", withGlobal("--out", d / "fast-link.gguf") + shellPart() + fastPart(),
         "--out " + d / "fast-link.gguf" + " is one of the inputs"},
        {"output is a link", outAt(d / "console"), "--out " + d / "console" + " exists and is not a regular file"},
        {"output is a FIFO", outAt(fifo), "exists and is not a regular file"},
        {"output is a folder", outAt(d / "folder"), "exists and is not a regular file"},
        {"identity is a FIFO", withGlobal("--build-identity", fifo) + shellPart(), fifo + " is not a regular file"},
        {"component is a FIFO", globals() + component("shell", "shell", fifo, releaseUrl), fifo + " is not a regular file"},
        {"component is missing", globals() + component("shell", "shell", d / "nothing.zip", releaseUrl),
         "open " + d / "nothing.zip" + ": No such file or directory"},
    };
    // Taken once, after the setup above and before the first run. The output does not exist yet,
    // so a plan or a temporary file left behind by a refusal shows up as an extra entry.
    const auto before = listing(d.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The run is bounded to 20 seconds. If the tool hangs, timeout ends it with status 124,
        // which then fails the check for 2.
        auto r = runTool(c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        // Searching backwards from position 0 can match only at the very start, so this means that
        // the message begins with the tool's name.
        EXPECT_EQ(r.err.rfind("zort-release: ", 0), 0u) << r.err;
        // Exactly one newline: the refusal is a single line, with no usage text or second error
        // after it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(listing(d.path()), before) << "a refusal writes nothing";
        ::unlink(out.c_str());  // so that a plan written by mistake does not fail the next case too
    }
}

TEST_F(ReleaseTool, APlanItWritesForTheHostsGivenPassesTheEngineWithThoseHosts) {
    // The same hosts given to the tool and to the engine's own policy: the tool's addresses
    // must be ones the policy admits, the storage suffix included.
    const std::string release = ZORT_TEST_RELEASE_HOST, registry = ZORT_TEST_REGISTRY_HOST;
    // The suffix is joined straight onto a bucket name below, so it has to bring its own leading
    // dot, as the fixture's ".s.example" does.
    const std::string storage = ZORT_TEST_STORAGE_SUFFIX;
    // The fixture's globals() cannot be used here because it fixes other hosts. Note that the
    // local release, a host name, hides the fixture's release() inside this test.
    Args args = {"--out", out, "--sequence", "8", "--build-identity", identity, "--release-host", release,
                 "--registry-host", registry, "--storage-suffix", storage};
    // One component for each kind of origin: the shell from the release host, one model from the
    // registry host and one from a bucket under the storage suffix.
    args = args + component("shell", "shell", shell, "https://" + release + "/testing/releases/blobs/{sha256}.zip") +
           component("model", "m", fast, "https://" + registry + "/v2/library/m/blobs/sha256:{sha256}", "System/m") +
           component("model", "e", embed, "https://bucket" + storage + "/{sha256}", "System/e");
    auto r = runTool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    auto plan = decodePlan(test::readFile(out));
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->Assets.size(), 3u);
    // The third asset is the model from the storage bucket, with its placeholder already replaced
    // by the file's digest.
    EXPECT_EQ(plan->Assets[2].URL, "https://bucket" + storage + "/" + test::sha256File(embed));
    for (const auto& a : plan->Assets) {
        SCOPED_TRACE(a.URL);
        // The address is parsed first and asserted, because the policy check dereferences the
        // result. The kind is passed along too, since an origin that suits a model may be refused
        // for a shell.
        auto url = parseURL(a.URL);
        ASSERT_TRUE(url);
        EXPECT_TRUE(safeURL(*url, a.Kind, test::hosts()));
    }
}

TEST_F(ReleaseTool, AComponentThatChangesWhileItIsHashedIsRefused) {
    // Large enough that hashing it takes many clock ticks, during which a writer keeps
    // rewriting its last bytes in place: same length, other content.
    const std::string big = d / "big.gguf";
    // 128 << 20 is 134217728 bytes. The size is what gives the writer time to act during the hash;
    // a much smaller file could be read completely between two writes.
    test::writeFile(big, std::string(128 << 20, 'b'));
    // Atomic because the writer thread reads it while the test thread sets it.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // Opened without O_TRUNC, so the file never shrinks and its length cannot give the change
        // away.
        int fd = ::open(big.c_str(), O_WRONLY);
        unsigned char c = 0;
        while (!stop) {
            // The counter wraps from 255 to 0, which is well defined for an unsigned type, so each
            // write differs from the one before it.
            ++c;
            // Offset 134217727 is the last byte of the file. A failed open or write ends the loop
            // here instead of spinning until the flag is set.
            if (::pwrite(fd, &c, 1, (128 << 20) - 1) != 1) break;
        }
        ::close(fd);
    });
    auto r = runTool(globals() + shellPart() + component("model", "m", big, modelUrl, "System/m"));
    // The thread is stopped and joined before anything is checked: destroying a std::thread that
    // is still joinable would terminate the whole test program.
    stop = true;
    writer.join();
    EXPECT_EQ(r.status, 2) << r.err;
    // The whole message is compared, not a part of it. The model is component 2 here because only
    // the shell precedes it.
    EXPECT_EQ(r.err, "zort-release: component 2 (model \"m\"): " + big + " changed while it was read\n");
    EXPECT_FALSE(test::exists(out));
}

}  // namespace
}  // namespace zort::release_test
