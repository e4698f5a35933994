/*
 * Asks the terminal driver for its window size and passes on the column count.
 */
#include <sys/ioctl.h>

#include "platform/terminal.hpp"

namespace zort::platform {

int terminalColumns(int fd) {
    struct winsize ws {};
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
    return ws.ws_col;
}

}  // namespace zort::platform
