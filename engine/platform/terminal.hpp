#pragma once
// What the terminal on a descriptor tells about itself.

namespace zort::platform {

/// The width in columns of the terminal on `fd` as it is now (TIOCGWINSZ); 0 when `fd` is no
/// terminal or the terminal does not tell.
int terminalColumns(int fd);

}  // namespace zort::platform
