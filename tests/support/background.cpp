/*
 * Starts and ends the child processes that run beside a test. Background forks a program with its
 * streams on files; running() and wait() may both reap it, and reaped_ with status_ records that,
 * so that it happens once. Forked runs a function in a copy of the test process and uses a pipe to
 * hold its constructor until the child reports ready.
 */
#include "support/background.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace zort::test {

namespace {

// An exit with 3 gives 3; an end by SIGKILL (9) gives 128 + 9 = 137.
int statusOf(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

}  // namespace

Background::Background(const std::vector<std::string>& argv, const RunOptions& opts, const std::string& logDir) {
    static int counter = 0;
    std::string base = logDir + "/bg-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    outFile_ = base + ".out";
    errFile_ = base + ".err";
    std::string inFile = "/dev/null";
    if (!opts.input.empty()) {
        inFile = base + ".in";
        writeFile(inFile, opts.input, 0600);
    }
    // Everything the child needs is prepared here: after fork it only makes system calls.
    std::vector<char*> args = execArgs(argv);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        int in = ::open(inFile.c_str(), O_RDONLY);
        int out = ::open(outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // _exit skips the exit handlers and stream buffers copied from the test process; wait()
        // then reports 126.
        if (in < 0 || out < 0 || err < 0) _exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        execChild(args, opts);
    }
}

Background::~Background() {
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
}

bool Background::running() {
    if (reaped_) return false;
    int raw = 0;
    pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
        reaped_ = true;
        status_ = statusOf(raw);
    }
    return !reaped_;
}

void Background::signal(int sig) {
    // An unreaped child keeps its pid even after it ended; once reaped, the number may belong to
    // another process.
    if (!reaped_) ::kill(pid_, sig);
}

RunResult Background::wait() {
    if (!reaped_) {
        int raw = 0;
        while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        status_ = statusOf(raw);
    }
    return RunResult{status_, readFile(outFile_), readFile(errFile_)};
}

std::string Background::outputSoFar() const { return readFile(outFile_); }

Forked::Forked(const std::function<void(int)>& body) {
    int p[2];
    if (::pipe(p) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        ::close(p[0]);
        // A body that signalled already gets EPIPE from the second signal, not a fatal SIGPIPE.
        ::signal(SIGPIPE, SIG_IGN);
        body(p[1]);
        ready(p[1]);
        for (;;) ::pause();
    }
    ::close(p[1]);
    // The parent's write end is closed above, so a child that dies before ready() gives end of
    // file (0) and the constructor returns instead of hanging.
    char c;
    ssize_t n;
    do {
        n = ::read(p[0], &c, 1);
    } while (n < 0 && errno == EINTR);
    ::close(p[0]);
}

void Forked::ready(int readyFd) {
    char c = 1;
    (void)!::write(readyFd, &c, 1);
}

Forked::~Forked() { stop(); }

void Forked::stop() {
    // pid_ is -1 after the first stop(), and kill() with -1 would signal every process it may
    // reach.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

}  // namespace zort::test
