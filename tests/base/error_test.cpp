/*
 * Checks how errors are built, wrapped and passed up through Result and Status, and which strings
 * count as hex digests. Wrapping joins the texts into one message while the cause stays reachable,
 * so questions such as is() and isPermission() are answered through the chain, whereas errnum()
 * speaks for the outermost error alone. System errors are compared with strerror() and not with
 * fixed words, because that text belongs to the platform.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "base/error.hpp"
#include "base/hexdigest.hpp"

namespace zort {
namespace {

TEST(ErrorTest, WrappingKeepsTextAndIdentitiesAtAnyDepth) {
    Error base = Error::system(ENOSPC);
    Error once = Error::wrap("cache and installation require a local volume with hard links: %w", base);
    // The cause is passed first although %w comes second: %w takes the Error, and the other
    // arguments fill %s and %d in their own order, giving "outer x: ... (7)".
    Error twice = Error::wrap("outer %s: %w (%d)", once, "x", 7);
    EXPECT_EQ(once.text(), "cache and installation require a local volume with hard links: " + base.text());
    EXPECT_EQ(twice.text(), "outer x: " + once.text() + " (7)");
    EXPECT_TRUE(twice.is(ENOSPC));
    EXPECT_FALSE(twice.is(EACCES));
    EXPECT_FALSE(twice.isPermission());
    EXPECT_EQ(twice.errnum(), 0);  // the wrapper itself is no system error
    ASSERT_TRUE(twice.cause().has_value());
    EXPECT_EQ(twice.cause()->text(), once.text());
}

TEST(ErrorTest, CancellationAndPermissionSurviveWrapping) {
    Error c = Error::wrap("download interrupted, retry to resume: %w", Error::cancellation("operation canceled"));
    EXPECT_TRUE(c.isCancellation());
    // The same words without the cancellation factory do not count, so callers must not recognise
    // a cancellation by its text.
    EXPECT_FALSE(Error("operation canceled").isCancellation());
    for (int e : {EACCES, EPERM}) {
        Error p = Error::wrap("a: %w", Error::wrap("b: %w", Error::system(e)));
        EXPECT_TRUE(p.isPermission()) << e;
        EXPECT_FALSE(p.isCancellation());
    }
}

TEST(ErrorTest, PathContainingPercentWIsNotTakenForTheCause) {
    // The path holds a literal %w, which must come out unchanged; only the %w of the format itself
    // is replaced by the cause.
    Error e = Error::wrap("installation stopped; previous folder preserved at %s: %w", Error::system(EEXIST),
                          "/tmp/odd%w/name");
    EXPECT_EQ(e.text(), "installation stopped; previous folder preserved at /tmp/odd%w/name: " +
                            Error::system(EEXIST).text());
}

TEST(ErrorTest, SystemErrorNamesOperationAndPath) {
    Error one = Error::system("lstat", "/home/u/Desktop", ENOENT);
    EXPECT_EQ(one.text(), std::string("lstat /home/u/Desktop: ") + std::strerror(ENOENT));
    EXPECT_EQ(one.errnum(), ENOENT);
    Error two = Error::system("rename", "/a", "/b", EXDEV);
    EXPECT_EQ(two.text(), std::string("rename /a /b: ") + std::strerror(EXDEV));
    EXPECT_TRUE(Error::wrap("desktop unavailable: %w", two).is(EXDEV));
    // errno is set right before fromErrno() reads it; a library call placed between the two could
    // overwrite the value.
    errno = EACCES;
    Error now = Error::fromErrno("open", "/x");
    EXPECT_EQ(now.text(), std::string("open /x: ") + std::strerror(EACCES));
    EXPECT_TRUE(now.isPermission());
}

TEST(ErrorTest, ResultAndTryPropagate) {
    auto failing = []() -> Result<int> { return Error("nope"); };
    auto caller = [&]() -> Result<std::string> {
        // On failure TRY leaves caller() with the error, although the two Result types hold
        // different values, so to_string() is not reached.
        int v = TRY(failing());
        return std::to_string(v);
    };
    auto r = caller();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "nope");
    auto ok = []() -> Result<int> { return 4; };
    auto caller2 = [&]() -> Status {
        int v = TRY(ok());
        if (v != 4) return Error("bad");
        return {};
    };
    EXPECT_TRUE(caller2());
}

TEST(HexDigestTest, OnlySixtyFourLowercaseHexDigits) {
    std::string good(64, 'a');
    EXPECT_TRUE(isHexDigest(good));
    EXPECT_TRUE(isHexDigest("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(isHexDigest(std::string(63, 'a')));
    EXPECT_FALSE(isHexDigest(std::string(65, 'a')));
    EXPECT_FALSE(isHexDigest(std::string(64, 'A')));
    // This string has the right length of 64, so it is the letter g that must cause the refusal;
    // the next one has 65 characters because of its line break.
    EXPECT_FALSE(isHexDigest(std::string(63, 'a') + "g"));
    EXPECT_FALSE(isHexDigest(good + "\n"));
    EXPECT_FALSE(isHexDigest(""));
}

}  // namespace
}  // namespace zort
