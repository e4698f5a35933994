// Outside programs as child processes: what they inherit from the engine.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/process.hpp"
#include "support/tempdir.hpp"

namespace zort::platform {
namespace {

// The engine ignores SIGPIPE and the window may start it with signals blocked.
class SignalsOfTheEngine {
public:
    SignalsOfTheEngine() {
        old_ = ::signal(SIGPIPE, SIG_IGN);
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGPIPE);
        sigaddset(&block, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &block, &oldMask_);
    }
    ~SignalsOfTheEngine() {
        ::pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
        ::signal(SIGPIPE, old_);
    }

private:
    sighandler_t old_;
    sigset_t oldMask_;
};

// Standard input holding an answer, as the engine's does while a person types.
class InputWithAnAnswer {
public:
    InputWithAnAnswer() {
        int p[2];
        if (::pipe(p) != 0) throw std::runtime_error("pipe");
        (void)!::write(p[1], "yes\n", 4);
        ::close(p[1]);
        saved_ = ::dup(0);
        ::dup2(p[0], 0);
        ::close(p[0]);
    }
    ~InputWithAnAnswer() {
        ::dup2(saved_, 0);
        ::close(saved_);
    }

private:
    int saved_ = -1;
};

// The value of a "Name:\t<hex>" line of /proc/<pid>/status, as a number.
unsigned long long statusMask(const std::string& status, const std::string& name) {
    auto at = status.find(name + ":\t");
    if (at == std::string::npos) return ~0ULL;
    return std::stoull(status.substr(at + name.size() + 2, 16), nullptr, 16);
}

TEST(ProcessTest, ChildStartsWithDefaultSigpipeNoMaskAndNullStreams) {
    test::TempDir dir;
    const std::string report = dir / "status";
    {
        SignalsOfTheEngine engine;
        InputWithAnAnswer input;
        // The child describes itself: its signal state, and whether its input held anything.
        auto r = runAndWait({"sh", "-c", "cat /proc/self/status > \"$0\"; read line && echo got >> \"$0\"; echo noise; "
                                         "echo noise >&2; exit 3",
                             report},
                            ChildStreams::Null);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(*r, 3);
    }
    const std::string status = test::readFile(report);
    const unsigned long long pipeBit = 1ULL << (SIGPIPE - 1);
    EXPECT_EQ(statusMask(status, "SigIgn") & pipeBit, 0u) << status;
    EXPECT_EQ(statusMask(status, "SigBlk"), 0u) << status;
    EXPECT_EQ(status.find("got"), std::string::npos) << "standard input is /dev/null";
}

TEST(ProcessTest, InheritedStreamsAreTheEnginesOwn) {
    // The child reads the answer waiting on the engine's input and echoes it.
    test::TempDir dir;
    const std::string report = dir / "echo";
    InputWithAnAnswer input;
    auto r = runAndWait({"sh", "-c", "read line && echo \"$line\" > \"$0\"", report}, ChildStreams::Inherited);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, 0);
    EXPECT_EQ(test::readFile(report), "yes\n");
}

TEST(ProcessTest, AProgramThatCannotStartNamesItself) {
    auto r = runAndWait({"/nonexistent/zort-tool", "x"}, ChildStreams::Null);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ENOENT));
    EXPECT_EQ(r.error().text(), std::string("start /nonexistent/zort-tool: ") + std::strerror(ENOENT));
    auto killed = runAndWait({"sh", "-c", "kill -TERM $$"}, ChildStreams::Null);
    ASSERT_TRUE(killed);
    EXPECT_EQ(*killed, 128 + SIGTERM);
}

}  // namespace
}  // namespace zort::platform
