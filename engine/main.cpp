#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "base/settings.hpp"
#include "driver/entry.hpp"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    struct stat st;
    bool tty = ::fstat(STDOUT_FILENO, &st) == 0 && S_ISCHR(st.st_mode);
    std::vector<std::string> args(argv + 1, argv + argc);
    return zort::runEngine(args, zort::settings::planText, zort::realServices(), {std::cin, std::cout, std::cerr, tty});
}
