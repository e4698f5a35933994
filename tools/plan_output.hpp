#pragma once
// Putting a plan file in place without touching anything it was not asked to write: a new
// file beside the output under a name nobody else holds, flushed, then renamed over it.
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zort::release {

/// A file the tool reads, by the path the user gave and its identity on disk.
struct InputFile {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};

/// Fails when `out` exists and is not a regular file (a link, a device, a FIFO, a folder:
/// "--out X exists and is not a regular file"), or is one of `inputs` under any name ("--out X
/// is one of the inputs (Y)"); any other status error is the system's.
Status checkOutput(const std::string& out, const std::vector<InputFile>& inputs);

/// Replaces `out` by a regular file holding `text`: written to a new temporary file in the same
/// folder (created exclusively, never through a link), flushed to disk, then renamed over `out`.
/// A plan it replaces keeps its permission bits; a new one gets 0666 less the umask. Errors name
/// `out` and carry the system's reason ("write /x/p.json: No space left on device"); the
/// temporary file is removed on every way out.
Status writePlanFile(const std::string& out, std::string_view text);

}  // namespace zort::release
