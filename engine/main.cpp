#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "base/settings.hpp"
#include "driver/entry.hpp"
#include "platform/terminal.hpp"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    // A reader that goes away (a closed window, "| head") must not end the run halfway, with
    // a staging folder left behind: writes to it then fail with EPIPE, which the console
    // ignores, and the run goes on to its end and its status. Children get the default back.
    ::signal(SIGPIPE, SIG_IGN);
    struct stat st;
    bool tty = ::fstat(STDOUT_FILENO, &st) == 0 && S_ISCHR(st.st_mode);
    std::vector<std::string> args(argv + 1, argv + argc);
    zort::Console console{std::cin, std::cout, std::cerr, tty};
    console.columns = [] { return zort::platform::terminalColumns(STDOUT_FILENO); };
    // The one place that reads the variant's generated settings; everything below is handed them.
    const zort::Settings settings = zort::variantSettings();
    return zort::runEngine(args, settings, *zort::realServices(settings), console);
}
