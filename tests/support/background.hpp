#pragma once
// Child processes that run beside a test: a program whose output goes to files (so it never
// blocks on a full pipe and can be read while it runs), and a forked helper that keeps doing
// one thing (holding a lock, writing a file) until the test ends it. Both are killed and
// reaped when they go out of scope, so no test leaves a process behind.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "support/tempdir.hpp"

namespace zort::test {

class Background {
public:
    /// Starts `argv` with the environment changes of `opts` (its `input` becomes standard input;
    /// empty: /dev/null), standard output and standard error going to files in `logDir`.
    Background(const std::vector<std::string>& argv, const RunOptions& opts, const std::string& logDir);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    pid_t pid() const { return pid_; }
    /// True while the process has not ended.
    bool running();
    void signal(int sig);
    /// Waits for the end; the status is the exit status, or 128 + signal.
    RunResult wait();
    /// Standard output written so far.
    std::string outputSoFar() const;

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string outFile_, errFile_;
};

/// A forked copy of the test process that runs `body` and then sleeps until it is killed.
/// `body` runs in a child of a multithreaded process: only system calls, no allocation.
/// The constructor returns once the child is ready: when `body` calls `ready(fd)` with the
/// descriptor it was given (a body that loops forever does so before its loop), or returns.
class Forked {
public:
    explicit Forked(const std::function<void(int readyFd)>& body);
    static void ready(int readyFd);
    ~Forked();
    Forked(const Forked&) = delete;
    Forked& operator=(const Forked&) = delete;
    pid_t pid() const { return pid_; }
    /// Kills and reaps the child now.
    void stop();

private:
    pid_t pid_ = -1;
};

}  // namespace zort::test
