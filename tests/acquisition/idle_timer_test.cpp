// The idle limit's arithmetic on a clock of the test's own: what fires, what re-arms, and
// time in which the process could not run, without a test that sleeps.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "acquisition/idle_timer.hpp"

namespace zort {
namespace {

using std::chrono::milliseconds;

class IdleWatchTest : public ::testing::Test {
protected:
    TimePoint t0 = TimePoint(std::chrono::hours(1));
    // Looks as the watching thread takes them: each when it asked to, until `until`; true
    // when one of them found the limit passed, with `firedAt` set to that look's time.
    bool watchUntil(IdleWatch& w, TimePoint from, TimePoint until, TimePoint& firedAt) {
        TimePoint now = from;
        TimePoint next;
        while (now <= until) {
            if (w.expired(now, next)) {
                firedAt = now;
                return true;
            }
            EXPECT_GT(next, now);
            EXPECT_LE(next - now, w.tick());
            now = next;
        }
        return false;
    }
};

TEST_F(IdleWatchTest, FiresAtTheLimitAndNotBefore) {
    IdleWatch w(milliseconds(1000), t0);
    EXPECT_EQ(w.tick(), milliseconds(250));
    TimePoint fired;
    ASSERT_TRUE(watchUntil(w, t0, t0 + milliseconds(5000), fired));
    EXPECT_EQ(fired, t0 + milliseconds(1000));
}

TEST_F(IdleWatchTest, EachRearmCountsTheLimitAfresh) {
    // Reads every 900 ms against a 1000 ms limit: eight of them add up to far more than the
    // limit and it never fires; after the last one it fires a limit later.
    IdleWatch w(milliseconds(1000), t0);
    TimePoint now = t0, next, fired;
    for (int read = 1; read <= 8; ++read) {
        SCOPED_TRACE(read);
        ASSERT_FALSE(watchUntil(w, now, t0 + milliseconds(900 * read) - milliseconds(1), fired));
        now = t0 + milliseconds(900 * read);
        w.rearm(now);
        ASSERT_FALSE(w.expired(now, next));
    }
    ASSERT_TRUE(watchUntil(w, now, now + milliseconds(5000), fired));
    EXPECT_EQ(fired, now + milliseconds(1000));
}

TEST_F(IdleWatchTest, ALookFarLaterThanAskedIsStoppedTimeNotIdleTime) {
    struct Case {
        const char* name;
        milliseconds late;  // how much later than asked the look comes
    };
    // Limit 1000 ms, tick 250 ms: the first look is asked for at 250 ms.
    const Case cases[] = {
        {"on time", milliseconds(0)},
        {"late by a tick exactly: still a running process", milliseconds(250)},
        {"stopped past the whole limit", milliseconds(3000)},
        {"stopped for an hour", std::chrono::hours(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IdleWatch w(milliseconds(1000), t0);
        TimePoint next;
        ASSERT_FALSE(w.expired(t0, next));
        ASSERT_EQ(next, t0 + milliseconds(250));
        const TimePoint woke = next + c.late;
        EXPECT_FALSE(w.expired(woke, next));
        // A stopped process has its limit counted again from the moment it runs again.
        TimePoint fired;
        ASSERT_TRUE(watchUntil(w, next, woke + milliseconds(5000), fired));
        if (c.late > w.tick())
            EXPECT_EQ(fired, woke + milliseconds(1000));
        else
            EXPECT_EQ(fired, t0 + milliseconds(1000));
    }
}

TEST_F(IdleWatchTest, AGapAfterTheDeadlineWithoutLooksIsStillNotIdle) {
    // The process stopped before its deadline and woke after it: it re-arms instead of firing.
    IdleWatch w(milliseconds(1000), t0);
    TimePoint next;
    ASSERT_FALSE(w.expired(t0 + milliseconds(750), next));
    EXPECT_EQ(next, t0 + milliseconds(1000));
    EXPECT_FALSE(w.expired(t0 + milliseconds(1300), next));
    TimePoint fired;
    ASSERT_TRUE(watchUntil(w, next, t0 + milliseconds(5000), fired));
    EXPECT_EQ(fired, t0 + milliseconds(2300));
}

TEST(IdleTimerTest, FiresOnceOnItsThreadAndStopsWithTheObject) {
    std::atomic<int> fired{0};
    {
        IdleTimer timer(milliseconds(20), [&] { ++fired; });
        while (fired == 0) std::this_thread::yield();
    }
    EXPECT_EQ(fired, 1);
    // One that never reaches its limit ends with its object, without firing.
    {
        IdleTimer quiet(std::chrono::hours(1), [&] { ++fired; });
        quiet.rearm();
    }
    EXPECT_EQ(fired, 1);
}

}  // namespace
}  // namespace zort
