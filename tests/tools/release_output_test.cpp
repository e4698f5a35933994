// How zort-release puts the plan in place: beside the output, under a name nobody else holds,
// replacing only the plan it was asked to write, and saying why when it cannot.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "product/plan.hpp"
#include "tools/release_fixture.hpp"

namespace zort::release_test {
namespace {

TEST_F(ReleaseTool, ALinkWhereTheTemporaryFileUsedToBeIsNotWrittenThrough) {
    const std::string victim = d / "victim.txt";
    test::writeFile(victim, "not a plan");
    ASSERT_EQ(::symlink(victim.c_str(), (out + ".tmp").c_str()), 0);
    auto r = runTool(release());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::readFile(victim), "not a plan");
    EXPECT_EQ(test::linkText(out + ".tmp"), victim);
    EXPECT_TRUE(S_ISREG(test::lstatOf(out).st_mode));
    EXPECT_TRUE(decodePlan(test::readFile(out)));
}

TEST_F(ReleaseTool, AReplacedPlanKeepsItsModeAndANewOneFollowsTheUmask) {
    test::Umask umask(022);
    test::writeFile(out, "{}", 0640);
    const ino_t old = test::lstatOf(out).st_ino;
    auto r = runTool(release());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::lstatOf(out).st_mode & 07777, 0640u);
    EXPECT_NE(test::lstatOf(out).st_ino, old) << "the plan is renamed into place, never rewritten";
    EXPECT_TRUE(decodePlan(test::readFile(out)));

    ASSERT_EQ(::unlink(out.c_str()), 0);
    r = runTool(release());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::lstatOf(out).st_mode & 07777, 0644u);
}

TEST_F(ReleaseTool, AFullDiskIsReportedWithItsCauseAndLeavesNothingBehind) {
    // A small volume of its own, filled to the last byte, inside a private mount namespace that
    // ends with the run: no mount outlives the test. What the volume holds afterwards is
    // listed from inside the namespace.
    const std::string volume = d / "volume";
    test::makeDirs(volume);
    Args args = release();
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--out") args[i + 1] = volume + "/p.json";
    Args command = {"unshare", "-m", "--propagation", "private", "sh", "-c",
                    "m=$1; shift; mount -t tmpfs -o size=256k zort-plan \"$m\" || exit 99; "
                    "cat /dev/zero > \"$m/filler\" 2>/dev/null; \"$@\"; s=$?; ls -A \"$m\"; exit $s",
                    "sh", volume, tool};
    auto r = test::run(command + args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "zort-release: write " + volume + "/p.json: No space left on device\n");
    EXPECT_EQ(r.out, "filler\n") << "no temporary file is left on the full volume";
    EXPECT_EQ(test::namesIn(volume), std::set<std::string>{});
}

}  // namespace
}  // namespace zort::release_test
