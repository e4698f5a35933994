// Feeds arbitrary bytes to the extractor as an archive, each time into a fresh destination
// inside a fresh parent folder, and stops the run the moment anything exists outside the
// destination, or a link inside it points out of it, or a set-id bit survived.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "filetree/extract.hpp"
#include "product/journal.hpp"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "unpack_fuzz: %s\n", why.c_str());
    std::abort();
}

std::set<std::string> namesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// The folder this process works in: one archive file and one parent folder per input.
const fs::path& scratch() {
    static const fs::path dir = [] {
        std::string tmpl = (fs::temp_directory_path() / "zort-unpack-fuzz-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) fail("mkdtemp");
        ::umask(0);  // let every permission bit the archive asks for show
        return fs::path(tmpl);
    }();
    return dir;
}

void checkInside(const fs::path& dest) {
    const std::string prefix = dest.string() + "/";
    for (auto it = fs::recursive_directory_iterator(dest); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st;
        if (::lstat(it->path().c_str(), &st) != 0) fail("lstat " + it->path().string());
        if (st.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) fail("set-id or sticky bit on " + it->path().string());
        if (!S_ISLNK(st.st_mode)) continue;
        fs::path target = fs::read_symlink(it->path());
        if (target.is_absolute()) fail("absolute link " + it->path().string());
        std::string resolved = (it->path().parent_path() / target).lexically_normal().string();
        if (resolved.rfind(prefix, 0) != 0 || resolved.size() == prefix.size())
            fail("link " + it->path().string() + " leaves the destination: " + target.string());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path& dir = scratch();
    const fs::path archive = dir / "input.zip";
    {
        int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || (size && ::write(fd, data, size) != static_cast<ssize_t>(size)) || ::close(fd) != 0)
            fail("cannot write the archive");
    }
    std::string tmpl = (dir / "parent-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) fail("mkdtemp");
    const fs::path parent(tmpl);
    const fs::path dest = parent / "dest";
    if (::mkdir(dest.c_str(), 0700) != 0) fail("mkdir dest");

    std::ostringstream out;
    zort::journey j(out, false);
    (void)zort::unpack(archive.string(), dest.string(), j);

    if (namesIn(parent) != std::set<std::string>{"dest"}) fail("something was created beside the destination");
    if (namesIn(dir) != std::set<std::string>{"input.zip", parent.filename().string()})
        fail("something was created beside the parent folder");
    checkInside(dest);

    std::error_code ec;
    fs::remove_all(parent, ec);
    if (ec) fail("cannot clean up: " + ec.message());
    return 0;
}
