// Telling whether another open holds a file's flock, with real kernel locks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/fd.hpp"
#include "platform/lockprobe.hpp"
#include "support/tempdir.hpp"

namespace zort::platform {
namespace {

// Probes a lock file while its flock is free, held by a second open in this process, and held by a
// forked child, then probes a symbolic link. Two pipes keep parent and child in step, so each
// probe of the child's lock meets a known state.
TEST(LockProbe, SeesALockHeldByAnotherOpenOrProcess) {
    zort::test::TempDir dir;
    const std::string path = dir / "setup-session.lock";
    EXPECT_EQ(lockHeldElsewhere(path).value(), false);  // no file: nobody holds it
    EXPECT_FALSE(::access(path.c_str(), F_OK) == 0) << "the probe created the file";

    zort::test::writeFile(path, "");
    EXPECT_EQ(lockHeldElsewhere(path).value(), false);
    {
        // flock belongs to the open file description, not the process, so this descriptor counts
        // as another holder even here.
        Fd holder(::open(path.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ(lockHeldElsewhere(path).value(), true);
        // The probe never takes a lock away from its holder.
        EXPECT_EQ(lockHeldElsewhere(path).value(), true);
    }
    EXPECT_EQ(lockHeldElsewhere(path).value(), false);

    // A holder in another process; the lock goes with it.
    int toChild[2], fromChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Opened after the fork, so the parent shares no descriptor that would keep the lock alive
        // past the child's exit.
        int fd = ::open(path.c_str(), O_RDWR);
        char c = ::flock(fd, LOCK_EX) == 0 ? 'l' : 'x';
        (void)!::write(fromChild[1], &c, 1);
        (void)!::read(toChild[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    // Blocks until the child has tried the lock; probing earlier could find it still free.
    ASSERT_EQ(::read(fromChild[0], &c, 1), 1);
    ASSERT_EQ(c, 'l');
    EXPECT_EQ(lockHeldElsewhere(path).value(), true);
    ASSERT_EQ(::write(toChild[1], "q", 1), 1);
    int status = 0;
    // The lock goes only once the child's descriptor closes at exit, so reap it before probing.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(lockHeldElsewhere(path).value(), false);
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) ::close(fd);
}

TEST(LockProbe, ALinkIsNotFollowed) {
    zort::test::TempDir dir;
    zort::test::writeFile(dir / "real.lock", "");
    ASSERT_EQ(::symlink((dir / "real.lock").c_str(), (dir / "link.lock").c_str()), 0);
    // The target exists and is unlocked, so following the link would give false, not an error.
    auto r = lockHeldElsewhere(dir / "link.lock");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().text().find("link.lock"), std::string::npos) << r.error().text();
}

}  // namespace
}  // namespace zort::platform
