#include "filetree/hashing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "base/fd.hpp"
#include "base/hexdigest.hpp"
#include "filetree/fsops.hpp"
#include "filetree/paths.hpp"

namespace zort {

namespace {

constexpr size_t chunkSize = 256 * 1024;

#ifdef __APPLE__
const struct timespec& modified(const struct stat& s) { return s.st_mtimespec; }
#else
const struct timespec& modified(const struct stat& s) { return s.st_mtim; }
#endif

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

struct DigestFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new()) {
        ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
    }
    bool update(const unsigned char* p, size_t n) { return ok_ = ok_ && EVP_DigestUpdate(ctx_.get(), p, n) == 1; }
    Result<std::string> hex() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), md, &len) != 1) return Error("sha256 failed");
        return toHex(md, len);
    }
    bool ok() const { return ok_; }

private:
    std::unique_ptr<EVP_MD_CTX, DigestFree> ctx_;
    bool ok_ = false;
};

}  // namespace

ByteSink fileSink(int fd, std::string path) {
    return [fd, path = std::move(path)](const unsigned char* data, size_t n) { return writeAll(fd, data, n, path); };
}

Result<std::string> regularHash(const std::string& path, const struct stat& listed, const ByteSink& sink) {
    // Non-blocking, so that a pipe put in the file's place cannot hold the open; the status
    // check below refuses it.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return pathError("open", path, errno);
    struct stat opened;
    if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || !sameFile(opened, listed))
        return Error("source changed before copy");

    Sha256 sha;
    if (!sha.ok()) return Error("sha256 failed");
    auto buf = std::make_unique_for_overwrite<unsigned char[]>(chunkSize);
    int64_t total = 0;
    for (;;) {
        ssize_t n = ::read(fd.get(), buf.get(), chunkSize);
        if (n < 0) {
            if (errno == EINTR) continue;
            return pathError("read", path, errno);
        }
        if (n == 0) break;
        total += n;
        // Past the length it had when opened the file has changed: stop before a writer that
        // keeps appending makes this read, and the copy, endless.
        if (total > opened.st_size) return Error("source changed while reading");
        if (sink) TRY(sink(buf.get(), static_cast<size_t>(n)));
        if (!sha.update(buf.get(), static_cast<size_t>(n))) return Error("sha256 failed");
    }

    struct stat now;
    if (::lstat(path.c_str(), &now) != 0 || !sameFile(now, opened) || total != opened.st_size ||
        total != now.st_size || !sameTime(modified(now), modified(opened)) || !S_ISREG(now.st_mode))
        return Error("source changed while reading");
    return sha.hex();
}

namespace {

// Names in a folder opened without following a link put in its place since it was checked.
Result<std::vector<std::string>> folderNames(const std::string& path) {
    int raw = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (raw < 0) return pathError("open", path, errno);
    DIR* d = ::fdopendir(raw);
    if (!d) {
        int e = errno;
        ::close(raw);
        return pathError("open", path, e);
    }
    std::unique_ptr<DIR, int (*)(DIR*)> dir(d, ::closedir);
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        struct dirent* e = ::readdir(d);
        if (!e) {
            if (errno != 0) return pathError("readdir", path, errno);
            break;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    // std::string compares as unsigned bytes: the byte order of the names.
    std::sort(names.begin(), names.end());
    return names;
}

class Walker {
public:
    Walker(const std::string& root, const std::string& copyRoot, const CopyObserver& observer, Inventory& map)
        : prefix_(root == "/" ? "/" : root + "/"), copyRoot_(copyRoot), observer_(observer), map_(map) {}

    // Each folder before its contents, its entries in byte order, links never followed.
    Status walk(const std::string& path, const struct stat& st) {
        TRY(visit(path, st));
        if (!S_ISDIR(st.st_mode)) return {};
        std::vector<std::string> names = TRY(folderNames(path));
        for (const std::string& name : names) {
            std::string child = path + "/" + name;
            struct stat cst;
            if (::lstat(child.c_str(), &cst) != 0) return pathError("lstat", child, errno);
            TRY(walk(child, cst));
        }
        return {};
    }

private:
    Status visit(const std::string& path, const struct stat& st) {
        std::string key = path.substr(prefix_.size());
        std::string destination;
        if (!copyRoot_.empty()) destination = TRY(local(copyRoot_, key));

        if (S_ISDIR(st.st_mode)) {
            TRY(plainDir(path));
            map_[key] = "dir";
            if (!copyRoot_.empty()) {
                TRY(createFolders(destination, 0700));
                TRY(plainDir(destination));
            }
            return {};
        }
        if (!S_ISREG(st.st_mode)) return Error(format("unsupported linked or special file: %s", key));

        if (copyRoot_.empty()) {
            map_[key] = TRY(regularHash(path, st));
            return {};
        }
        Fd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.valid())
            return Error::wrap("cannot create separate copy of %s: %w", pathError("open", destination, errno), key);
        ByteSink sink = fileSink(out.get(), destination);
        if (observer_)
            sink = [&, write = std::move(sink)](const unsigned char* p, size_t n) -> Status {
                TRY(write(p, n));
                observer_(key);
                return {};
            };
        auto digest = regularHash(path, st, sink);
        Status modeSet;
        // Explicitly, so that the copy's mode does not depend on the umask.
        if (digest && ::fchmod(out.get(), 0600 | (st.st_mode & 0100)) != 0) modeSet = pathError("chmod", destination, errno);
        int closeErr = out.close();
        if (!digest) return std::move(digest).error();
        if (!modeSet) return modeSet;
        if (closeErr) return pathError("close", destination, closeErr);
        map_[key] = std::move(digest).value();
        return {};
    }

    std::string prefix_;
    const std::string& copyRoot_;
    const CopyObserver& observer_;
    Inventory& map_;
};

}  // namespace

Result<Inventory> inventory(const std::string& root, const std::string& copyRoot, const CopyObserver& observer) {
    Inventory map;
    Walker walker(root, copyRoot, observer, map);
    for (std::string_view folder : documentFolders) {
        std::string path = TRY(local(root, folder));
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) continue;
        TRY(plainDir(path));
        if (::lstat(path.c_str(), &st) != 0) return pathError("lstat", path, errno);
        TRY(walker.walk(path, st));
    }
    return map;
}

}  // namespace zort
