/*
 * Gives tests a temporary folder, small file helpers and a way to run a program and collect its
 * output. run prepares the arguments, forks, and lets execChild replace the child, while the
 * parent feeds input and drains both outputs in one poll loop. Only when both outputs have closed
 * does it reap the child and work out the status.
 */
#include "support/tempdir.hpp"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace zort::test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zort-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so tmpl holds the real folder name afterwards.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests make read-only folders on purpose; give the owner rights back before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Runs before the iterator steps into the folder, so a locked one can be entered.
        // is_directory follows links, so without the symlink test chmod could change a folder
        // outside the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(path_, ec);
}

void makeDirs(const std::string& path, unsigned mode) {
    std::filesystem::create_directories(path);
    ::chmod(path.c_str(), mode);
}

void writeFile(const std::string& path, const std::string& content, unsigned mode) {
    auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent);
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << content;
    }
    ::chmod(path.c_str(), mode);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// lstat does not follow links, so a dangling symlink counts as existing.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The pointers refer to the strings in argv, which must outlive the result and stay unmodified.
// execvp needs the closing null.
std::vector<char*> execArgs(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

void execChild(const std::vector<char*>& args, const RunOptions& opts) {
    for (const auto& [k, v] : opts.setEnv) {
        // This marker value removes the variable, which an empty string would not do.
        if (v == "\x01unset")
            ::unsetenv(k.c_str());
        else
            ::setenv(k.c_str(), v.c_str(), 1);
    }
    // LeakSanitizer cannot run in a process that strace traces and fails it at exit, so a
    // sanitized engine under strace leaves the leak check to the untraced runs.
    if (std::string_view(args[0]) == "strace") ::setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
    if (!opts.cwd.empty() && ::chdir(opts.cwd.c_str()) != 0) _exit(126);
    ::execvp(args[0], args.data());
    // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
}

// Ignoring SIGPIPE, which lasts for the whole process, turns a write to a child that closed its
// input into an error return instead of a fatal signal.
RunResult run(const std::vector<std::string>& argv, const RunOptions& opts) {
    ::signal(SIGPIPE, SIG_IGN);
    int inPipe[2], outPipe[2], errPipe[2];
    if (::pipe(inPipe) || ::pipe(outPipe) || ::pipe(errPipe)) throw std::runtime_error("pipe");
    std::vector<char*> args = execArgs(argv);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(inPipe[0], 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        // The child must drop its copy of the input pipe's write end, or it would never see end of
        // file on its own input.
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) ::close(fd);
        execChild(args, opts);
    }
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    RunResult r;
    size_t written = 0;
    int inFd = inPipe[1];
    if (opts.input.empty() && opts.closeInput) {
        ::close(inFd);
        inFd = -1;
    }
    ::fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
    ::fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        bool feeding = inFd >= 0 && written < opts.input.size();
        // Both outputs are polled together, so a child filling one is not stuck while the parent
        // waits on the other. The input is polled only while bytes remain, as an idle writable
        // pipe would wake every poll at once.
        pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
        ::poll(fds, feeding ? 3 : 2, 1000);
        char buf[65536];
        for (int k = 0; k < 2; ++k) {
            bool& open = k == 0 ? outOpen : errOpen;
            if (!open || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
            if (n > 0)
                (k == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            else if (n == 0 || errno != EAGAIN)
                open = false;
        }
        if (feeding && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = ::write(inFd, opts.input.data() + written, opts.input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            // A failed write ends the feeding but not the run: output is still collected. With
            // closeInput false, the pipe stays open after the last byte, so the child sees no end
            // of input yet.
            if (n < 0 || (written == opts.input.size() && opts.closeInput)) {
                ::close(inFd);
                inFd = -1;
            }
        }
    }
    if (inFd >= 0) ::close(inFd);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by signal is reported the way shells do: signal 9 gives 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

}  // namespace zort::test
