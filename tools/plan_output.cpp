#include "plan_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/fd.hpp"
#include "filetree/fsops.hpp"

namespace zort::release {

namespace {

// A temporary file that is removed unless it was renamed into place.
class TempFile {
public:
    explicit TempFile(std::string path) : path_(std::move(path)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (!kept_) ::unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }
    void keep() { kept_ = true; }

private:
    std::string path_;
    bool kept_ = false;
};

std::string folderOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t currentUmask() {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

Status refuseNonRegular(const std::string& out, const struct stat& st) {
    if (S_ISREG(st.st_mode)) return {};
    return Error("--out " + out + " exists and is not a regular file");
}

}  // namespace

Status checkOutput(const std::string& out, const std::vector<InputFile>& inputs) {
    // Not following a link: a link at the output's name would be replaced by the rename, and
    // whatever it points to is not the plan the user asked for.
    struct stat st;
    if (::lstat(out.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return Error::system("lstat", out, errno);
    }
    TRY(refuseNonRegular(out, st));
    for (const auto& in : inputs)
        if (in.device == st.st_dev && in.inode == st.st_ino)
            return Error("--out " + out + " is one of the inputs (" + in.path + ")");
    return {};
}

Status writePlanFile(const std::string& out, std::string_view text) {
    const std::string folder = folderOf(out);
    mode_t mode = 0666 & ~currentUmask();
    struct stat old;
    if (::lstat(out.c_str(), &old) == 0) {
        TRY(refuseNonRegular(out, old));
        mode = old.st_mode & 07777;
    } else if (errno != ENOENT) {
        return Error::system("lstat", out, errno);
    }

    // Beside the output, so that the rename stays on one volume; mkstemp creates the file with
    // O_CREAT|O_EXCL, which never follows a link and never opens a file that already exists.
    std::string name = (folder == "/" ? "/" : folder + "/") + "." + nameOf(out) + ".XXXXXX";
    Fd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.valid()) return Error::system("write", out, errno);
    TempFile temp(name);
    if (::fchmod(fd.get(), mode) != 0) return Error::system("chmod", out, errno);
    TRY(writeAll(fd.get(), text.data(), text.size(), out));
    if (::fsync(fd.get()) != 0) return Error::system("fsync", out, errno);
    if (int e = fd.close()) return Error::system("write", out, e);
    if (::rename(temp.path().c_str(), out.c_str()) != 0) return Error::system("rename", out, errno);
    temp.keep();
    // The rename itself is on disk only once the folder is flushed.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return Error::system("open", folder, errno);
    if (::fsync(dir.get()) != 0) return Error::system("fsync", folder, errno);
    return {};
}

}  // namespace zort::release
