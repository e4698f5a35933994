#include "platform/opener.hpp"

#include "platform/folders.hpp"
#include "platform/process.hpp"

namespace zort::platform {

namespace {
Status run(const std::vector<std::string>& argv) {
    // The opener and what it starts may outlive our wait; none of it may write into the journal.
    int status = TRY(runAndWait(argv, ChildStreams::Null));
    if (status != 0) return Error(argv[0] + " ended with status " + std::to_string(status));
    return {};
}

}  // namespace

Status openPath(const std::string& path) {
#ifdef __APPLE__
    return run({"/usr/bin/open", path});
#else
    return run({"xdg-open", path});
#endif
}

Status revealPath(const std::string& path) {
#ifdef __APPLE__
    return run({"/usr/bin/open", "-R", path});
#else
    return run({"xdg-open", platform::parentFolder(path)});
#endif
}

}  // namespace zort::platform
