// The console around a whole run: answers that never ended, readers that went away, and the
// desktop's opener started at the end.
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "e2e/harness.hpp"
#include "support/fstools.hpp"

namespace zort::e2e {
namespace {

using namespace zort::test;

const std::string declined = "Установка не начата.";

TEST_F(WholeRun, AnAnswerWithoutALineBreakAtTheFirstPromptStartsNothing) {
    for (const char* input : {" ", "да", "\t"}) {
        SCOPED_TRACE(std::string("input \"") + input + "\"");
        auto r = run("first", {}, input);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        auto lines = journalLines(r.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), declined);
        EXPECT_EQ(r.out.find("2 / 3"), std::string::npos);
        EXPECT_FALSE(exists(home.profile));
        EXPECT_EQ(namesIn(home.desktop), std::set<std::string>{});
        EXPECT_EQ(server.log(), std::vector<std::string>{});
    }
}

// A folder with an `xdg-open` of its own: it writes down how it was started (its arguments
// and what its standard input is), then speaks on both its output streams.
class WithOpener : public WholeRun {
protected:
    std::string bin = home.dir() / "bin";
    std::string record = home.dir() / "opened";
    void SetUp() override {
        writeFile(bin + "/xdg-open",
                  "#!/bin/sh\n"
                  "echo \"$* stdin=$(readlink /proc/$$/fd/0)\" >> \"$ZORT_TEST_OPENED\"\n"
                  "echo opener-says-hello\n"
                  "echo opener-complains >&2\n",
                  0755);
    }
    RunResult runInteractive(const std::string& input) {
        auto o = home.options(server, input);
        o.setEnv.push_back({"PATH", bin + ":" + std::getenv("PATH")});
        o.setEnv.push_back({"ZORT_TEST_OPENED", record});
        return test::run({engine("first")}, o);
    }
};

TEST_F(WithOpener, TheOpenerWritesNothingIntoTheJournalAndAnUnendedLastAnswerOpensNothing) {
    auto opened = runInteractive("\n\n");
    ASSERT_EQ(opened.status, 0) << opened.out << opened.err;
    EXPECT_EQ(readFile(record), home.product + "/Зорт.app stdin=/dev/null\n");
    EXPECT_EQ(opened.out.find("opener-"), std::string::npos) << opened.out;
    EXPECT_EQ(opened.err, "");
    EXPECT_TRUE(holds(home.product, plan1().Build));

    // Already there: the last prompt comes at once, and gets a blank without its Enter.
    for (const char* last : {" ", "1"}) {
        SCOPED_TRACE(std::string("last answer \"") + last + "\"");
        auto again = runInteractive(std::string("\n") + last);
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        EXPECT_EQ(again.err, "");
        EXPECT_EQ(readFile(record), home.product + "/Зорт.app stdin=/dev/null\n") << "nothing more was opened";
        auto lines = journalLines(again.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(),
                  "Папка Зорт готова на рабочем столе. Enter: открыть Зорт    1: показать папку    Q: закончить");
    }
}

TEST_F(WholeRun, AReaderThatGoesAwayDoesNotEndTheRun) {
    // "| head -1": the reader takes the first line and leaves; the engine's later lines, and
    // its report, go nowhere, and it goes on to the end. Its own status is what counts. The
    // engine starts with SIGPIPE at its default, as from a shell (the test program ignores it).
    auto opts = home.options(server);
    auto r = test::run({"bash", "-c",
                        "env --default-signal=PIPE \"$0\" --no-reveal 2>&1 | head -1; exit \"${PIPESTATUS[0]}\"",
                        engine("first")},
                       opts);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "ЗОРТ  /  Установка тестовой версии · редакция 8\n");
    expectBuild(home.product, "build-1", plan1(), home.cache, false);
    EXPECT_EQ(home.stagingFolders(), std::vector<std::string>{});
}

TEST_F(WholeRun, ProgressInANarrowTerminalNeverWraps) {
    // The engine in a real 40-column terminal: every progress redraw fits in 39 columns.
    auto opts = home.options(server);
    const std::vector<std::string> argv = {engine("first"), "--no-reveal"};
    auto args = execArgs(argv);
    struct winsize ws {};
    ws.ws_col = 40;
    ws.ws_row = 24;
    int master = -1;
    pid_t child = ::forkpty(&master, nullptr, nullptr, &ws);
    ASSERT_GE(child, 0);
    if (child == 0) execChild(args, opts);
    std::string seen;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EIO once the terminal's last user has gone
        seen.append(buf, static_cast<size_t>(n));
    }
    ::close(master);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    size_t redraws = 0;
    for (size_t at = seen.find('\r'); at != std::string::npos; at = seen.find('\r', at + 1)) {
        size_t end = seen.find_first_of("\r\n", at + 1);
        std::string drawn = seen.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        if (drawn.empty()) continue;  // the carriage return of a line feed
        size_t chars = 0;
        for (unsigned char ch : drawn) chars += (ch & 0xC0) != 0x80;
        EXPECT_EQ(chars, 39u) << drawn;
        ++redraws;
    }
    EXPECT_GE(redraws, 8u) << seen;  // at least the first and the last of each download and check
    EXPECT_TRUE(holds(home.product, plan1().Build));
}

}  // namespace
}  // namespace zort::e2e
