#pragma once
// A temporary folder for one test, removed with everything in it when the test ends.
#include <string>
#include <utility>
#include <vector>

namespace zort::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    /// `path()` joined with a relative name.
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

/// Writes `content` to `path`, creating missing parent folders.
void writeFile(const std::string& path, const std::string& content, unsigned mode = 0644);
/// The whole content of a file ("" when it cannot be read).
std::string readFile(const std::string& path);
/// True when something (a link included) exists at `path`.
bool exists(const std::string& path);
/// Creates a folder and its missing parents.
void makeDirs(const std::string& path, unsigned mode = 0755);

/// Runs a program with arguments, optional environment changes and standard input;
/// collects its standard output and standard error separately.
struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};
struct RunOptions {
    std::vector<std::pair<std::string, std::string>> setEnv;  // value "\x01unset" removes it
    std::string input;
    bool closeInput = true;
    std::string cwd;
};
RunResult run(const std::vector<std::string>& argv, const RunOptions& opts = {});

/// The argument vector for execvp, built before a fork so the child need not allocate it.
std::vector<char*> execArgs(const std::vector<std::string>& argv);
/// In a forked child: applies the environment changes and working folder of `opts`, then
/// executes `args` (from execArgs); never returns (exit status 126 or 127 when it cannot).
[[noreturn]] void execChild(const std::vector<char*>& args, const RunOptions& opts);

}  // namespace zort::test
