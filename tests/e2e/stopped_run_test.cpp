// Runs that are stopped (Ctrl+Z, SIGSTOP) in the middle of a download, longer than the idle
// limit, by a variant whose limit is seconds: time in which the engine could not run must not
// count as time in which no data came.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "e2e/harness.hpp"
#include "support/fstools.hpp"

namespace zort::e2e {
namespace {

using namespace zort::test;

constexpr std::chrono::seconds idleLimit(ZORT_E2E_SHORT_IDLE);

// The state letter of a process as the kernel shows it ('T' when stopped by a signal).
char stateOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold spaces and parentheses; the state follows the last ")".
    auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

TEST_F(WholeRun, TheShortIdleVariantCancelsADownloadThatStallsPastItsLimit) {
    // Shows that the variant's limit is the one in force: the run below outlasts it only by
    // being stopped.
    const Asset& model = plan1().Assets[3];
    const int64_t cut = 1048576;
    Answer stalled;
    stalled.stallAfter = cut;
    stalled.stallMs = 120000;
    server.answer(model, stalled);
    auto r = run("shortidle", {"--no-reveal"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(supportCode(r.err), "ZORT-INSTALL-CANCELLED") << r.err;
    EXPECT_EQ(details(r.err), "download interrupted, retry to resume: request cancelled: no data within the idle limit; "
                              "the cache keeps data received earlier");
    EXPECT_EQ(readFile(home.cache + "/" + model.SHA256 + ".part"), readFile(servedFile(model)).substr(0, cut));
    EXPECT_FALSE(exists(home.product));
}

// What the server does while the engine is stopped.
struct WhileStopped {
    const char* name;
    bool pauses;  // else it trickles on, and data waits in the socket when the engine continues
};
void PrintTo(const WhileStopped& c, std::ostream* os) { *os << c.name; }

// Each case is a test of its own: most of it is waiting, which other tests can use.
class StoppedRun : public WholeRun, public ::testing::WithParamInterface<WhileStopped> {};

INSTANTIATE_TEST_SUITE_P(WholeRun, StoppedRun,
                         ::testing::Values(WhileStopped{"TricklesOn", false}, WhileStopped{"Pauses", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(StoppedRun, LongerThanTheIdleLimitCompletesAfterItContinues) {
    // Data waiting is what a person sees after Ctrl+Z and fg. A pause from just before the stop
    // to a moment after it shows the same without a race between the timer's thread and the
    // reading one: the timer must count the limit afresh, not fire at once.
    const Asset& model = plan1().Assets[3];
    const int64_t reached = 1048576;
    const WhileStopped c = GetParam();
    const std::string part = home.cache + "/" + model.SHA256 + ".part";
    Answer trickling;
    trickling.trickleEvery = 65536;
    trickling.trickleMs = 100;
    if (c.pauses) {
        // Ends half a limit after the engine continues, if it stops at once.
        trickling.stallAfter = reached;
        trickling.stallMs = static_cast<int>(std::chrono::milliseconds(idleLimit * 3).count());
    }
    server.answer(model, trickling);
    server.clear();

    auto engine = home.start("shortidle", {"--no-reveal"}, server);
    ASSERT_TRUE(waitFor([&] { return lstatOf(part).st_size >= reached; })) << engine->outputSoFar();
    engine->signal(SIGSTOP);
    ASSERT_TRUE(waitFor([&] { return stateOf(engine->pid()) == 'T'; })) << "state " << stateOf(engine->pid());
    const int64_t atStop = lstatOf(part).st_size;
    std::this_thread::sleep_for(idleLimit * 5 / 2);
    EXPECT_EQ(stateOf(engine->pid()), 'T');
    EXPECT_LT(atStop, model.Size) << "the download was still running when the engine stopped";
    engine->signal(SIGCONT);

    auto r = engine->wait();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(server.log(), allPaths(plan1())) << "one request per component: nothing was cancelled and resumed";
    EXPECT_FALSE(exists(part));
    expectBuild(home.product, "build-1", plan1(), home.cache, false);
}

}  // namespace
}  // namespace zort::e2e
