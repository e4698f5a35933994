/*
 * Exercises the locks that keep two installers, or an installer and the running product, from
 * working on the same files. lockInstaller first takes the session lock and then publishes or
 * checks the install.lock marker, while lockZort guards the product's own folder. The kernel lock
 * decides who is active: the session file and the marker outlive their holder, and the lock does
 * not. A forked helper plays the other process, and waits and kills are ordered so that no test
 * depends on timing.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "support/scoped_env.hpp"
#include "support/tempdir.hpp"
#include "transaction/locks.hpp"

namespace zort {
namespace {

// Another process that holds a kernel lock on a file until it is killed.
class LockHolder {
public:
    // flock locks and fcntl record locks are separate kinds, and on a local Linux file system one
    // does not block the other, so the holder has to use the kind that the tested function looks
    // at. Record locks belong to a process and would not conflict within this one, which is why a
    // child holds them.
    enum Kind { Flock, RecordLock };
    // Returns once the child has reported over the pipe that it has the lock, so a test can expect
    // a refusal straight away. The child waits for a lock held elsewhere, and the constructor
    // waits with it.
    LockHolder(const std::string& path, Kind kind) {
        int ready[2];
        if (::pipe(ready) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
            bool ok;
            if (kind == Flock) {
                ok = ::flock(fd, LOCK_EX) == 0;
            } else {
                // Zero initialisation leaves start and length at 0, which for a record lock means
                // the whole file, whatever its size.
                struct flock fl {};
                fl.l_type = F_WRLCK;
                fl.l_whence = SEEK_SET;
                ok = ::fcntl(fd, F_SETLKW, &fl) == 0;
            }
            char c = ok ? 'y' : 'n';
            if (::write(ready[1], &c, 1) != 1) _exit(1);
            ::pause();
            _exit(0);
        }
        ::close(ready[1]);
        char c = 0;
        // The parent has closed its own writing end, so a child that dies early gives end of file
        // here and not an endless wait. ADD_FAILURE is used because gtest's ASSERT macros cannot
        // be used in a constructor.
        if (::read(ready[0], &c, 1) != 1 || c != 'y') ADD_FAILURE() << "holder could not lock";
        ::close(ready[0]);
    }
    ~LockHolder() { kill(); }
    // Waits for the child's end after the signal, so its lock is gone when this returns. The guard
    // allows a second call, as from the destructor, and keeps a failed fork's -1 away from kill,
    // where it would address every process the caller may signal.
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
};

class LocksTest : public ::testing::Test {
protected:
    test::TempDir home;
    std::string profile;
    // Declared after home, whose path it needs. The product lock test expects its folder under
    // home/.config, which rests on HOME and on XDG_CONFIG_HOME having no value.
    test::ScopedEnv env{std::vector<test::ScopedEnv::Change>{{"HOME", home.path()}, {"XDG_CONFIG_HOME", std::nullopt}}};
    void SetUp() override {
        profile = home / "profile";
        test::makeDirs(profile, 0700);
    }
    // Sorted because a directory iterator gives no fixed order; the result can then be compared
    // with a literal list.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (auto& e : std::filesystem::directory_iterator(profile)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(LocksTest, FirstRunPublishesTheMarkerAndLeavesNoTemporaryFile) {
    {
        auto lock = lockInstaller(profile);
        ASSERT_TRUE(lock) << lock.error().text();
        EXPECT_EQ(test::readFile(profile + "/install.lock"), "Zort tester: installer session is OS-managed v2\n");
        struct stat st;
        ASSERT_EQ(::lstat((profile + "/install.lock").c_str(), &st), 0);
        // 47 characters of text and the line feed make 48 bytes.
        EXPECT_EQ(st.st_size, 48);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        std::vector<std::string> want = {"install.lock", "setup-session.lock"};
        EXPECT_EQ(names(), want);
        // Held: a second installer is refused at once.
        auto second = lockInstaller(profile);
        // The refusal works within one process because flock locks belong to the open file and not
        // to the process; a second open of the same file conflicts with the first.
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().text(), "another installation may be active");
    }
    // Released with its holder; the marker stays and is accepted again.
    auto again = lockInstaller(profile);
    EXPECT_TRUE(again);
}

TEST_F(LocksTest, SessionLockHeldByAnotherProcessAndAfterItsDeath) {
    LockHolder other(profile + "/setup-session.lock", LockHolder::Flock);
    auto refused = lockInstaller(profile);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "another installation may be active");
    // The marker is published after the session lock is taken, so a refused installer leaves no
    // marker behind.
    EXPECT_FALSE(test::exists(profile + "/install.lock"));
    other.kill();  // a killed installer leaves the file, not the lock
    auto taken = lockInstaller(profile);
    EXPECT_TRUE(taken) << taken.error().text();
}

TEST_F(LocksTest, ForeignMarkersAreLegacyLocksAndStayUntouched) {
    const std::string marker = "Zort tester: installer session is OS-managed v2\n";
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    // The marker must match byte for byte and be a regular file. The first case drops the line
    // feed and has 47 bytes, the second has 49, and the third has the right 48 with wrong content,
    // so neither the length nor the beginning is enough.
    const std::vector<Case> cases = {
        {"missing final line feed", [&](const std::string& p) { test::writeFile(p, marker.substr(0, 47), 0600); }},
        {"one extra byte", [&](const std::string& p) { test::writeFile(p, marker + "x", 0600); }},
        {"other content", [&](const std::string& p) { test::writeFile(p, std::string(48, 'x'), 0600); }},
        {"an earlier installer's empty lock", [&](const std::string& p) { test::writeFile(p, "", 0600); }},
        {"a link to the right content",
         [&](const std::string& p) {
             test::writeFile(p + ".real", marker, 0600);
             ASSERT_EQ(::symlink((p + ".real").c_str(), p.c_str()), 0);
         }},
        {"a folder", [&](const std::string& p) { test::makeDirs(p); }},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so no session file or marker is carried over.
        test::TempDir dir;
        const std::string p = dir.path() + "/install.lock";
        c.make(p);
        struct stat before;
        ASSERT_EQ(::lstat(p.c_str(), &before), 0);
        auto r = lockInstaller(dir.path());
        EXPECT_FALSE(r) << c.name;
        if (!r) { EXPECT_EQ(r.error().text(), "legacy install lock; another installation may be active") << c.name; }
        struct stat after;
        ASSERT_EQ(::lstat(p.c_str(), &after), 0);
        // An unchanged inode shows that the entry was not replaced by a new file, and an unchanged
        // size that it was not cut or extended.
        EXPECT_EQ(before.st_ino, after.st_ino) << c.name;
        EXPECT_EQ(before.st_size, after.st_size) << c.name;
        // The session lock was released on the way out.
        EXPECT_TRUE(lockSetupFile(dir.path() + "/setup-session.lock")) << c.name;
    }
}

TEST_F(LocksTest, LinkedSessionLockFileIsRefusedBySystemError) {
    // The target exists and can be opened, so ELOOP can come from nothing but the refusal to
    // follow the link.
    test::writeFile(home / "elsewhere", "");
    ASSERT_EQ(::symlink((home / "elsewhere").c_str(), (profile + "/setup-session.lock").c_str()), 0);
    auto r = lockInstaller(profile);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ELOOP)) << r.error().text();
}

TEST_F(LocksTest, MarkerPublicationFailureIsTheSystemsErrorAndReleasesTheLock) {
    // The session lock file can be opened but the folder takes no new file: the temporary
    // marker cannot be created. Run as a user without rights on the folder (root ignores modes).
    test::writeFile(profile + "/setup-session.lock", "", 0666);
    ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(profile.c_str(), 0555), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        // Real, effective and saved ids are changed together, which cannot be undone, so it
        // happens in a child. Exit code 10 means that this failed, 11 that the lock was granted,
        // 12 that the error was not about permissions and 13 that the session lock was still held.
        if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) _exit(10);
        auto r = lockInstaller(profile);
        if (r) _exit(11);
        if (!r.error().isPermission()) _exit(12);
        // Released on the way out: the lock can be taken again at once.
        _exit(lockSetupFile(profile + "/setup-session.lock") ? 0 : 13);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::chmod(profile.c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(test::exists(profile + "/install.lock"));
}

TEST_F(LocksTest, ProductLockIsRefusedWhileTheProductHoldsIt) {
    const std::string folder = home / ".config/MIRN/Zort";
    {
        // The scope must end before the holder starts. The holder's request waits for a
        // conflicting lock, and its constructor waits for the holder, so a lock still held here
        // would stop the test for good.
        auto first = lockZort();
        ASSERT_TRUE(first) << first.error().text();
        struct stat st;
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(::stat((folder + "/native-shell-v4.lock").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    LockHolder product(folder + "/native-shell-v4.lock", LockHolder::RecordLock);
    auto refused = lockZort();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "close Zort before updating; existing files were not changed");
    product.kill();
    EXPECT_TRUE(lockZort());
}

}  // namespace
}  // namespace zort
