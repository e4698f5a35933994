/*
 * Takes the two kernel locks of an installation without ever waiting: a busy lock is an immediate
 * error. lockInstaller holds the session lock first and only then creates or checks the marker, so
 * installers sharing that lock never publish it at the same time. lockZort locks a different file
 * with a different kind of lock. Each LockHold owns the open descriptor, and the lock lasts only
 * as long as that descriptor does.
 */
#include "transaction/locks.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fd.hpp"
#include "filetree/fsops.hpp"
#include "platform/folders.hpp"
#include "product/layout.hpp"

namespace zort {

namespace {

// O_NOFOLLOW makes a symbolic link at the last path element fail the open, and O_CLOEXEC keeps
// programs started later from inheriting the descriptor, which could hold a flock past our own
// close. An existing file is not truncated.
Result<Fd> openLockFile(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return Error::fromErrno("open", path);
    return fd;
}


// Publishes the marker complete and durable under its name: written to a temporary file of
// our own, flushed, then hard-linked, so no reader ever sees half of it.
Status publishMarker(const std::string& profile, const std::string& markerPath) {
    std::string tmpl = platform::join(profile, ".setup-marker-XXXXXX");
    Fd fd(::mkstemp(tmpl.data()));
    if (!fd.valid()) return Error::fromErrno("mkstemp", tmpl);
    // Drops the temporary name on every return. After a successful link the marker is a second
    // name of the same file, so it survives this.
    struct Remove {
        std::string path;
        ~Remove() { ::unlink(path.c_str()); }
    } removeTemp{tmpl};
    ::fchmod(fd.get(), 0600);

    Status written = writeAll(fd.get(), installMarkerText, std::strlen(installMarkerText), tmpl);
    if (written && ::fsync(fd.get()) != 0) written = Error::fromErrno("fsync", tmpl);
    int closeErr = fd.close();
    if (!written) return written;
    if (closeErr) return Error::system("close", tmpl, closeErr);

    int r;
    do {
        r = ::link(tmpl.c_str(), markerPath.c_str());
    } while (r != 0 && errno == EINTR);
    // An existing marker counts as success here and is left as it is; lockInstaller then decides
    // by its content.
    if (r != 0 && errno != EEXIST) {
        int e = errno;
        return Error::system("link", tmpl, markerPath, e);
    }
    return {};
}

bool isOurMarker(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const size_t size = std::strlen(installMarkerText);
    if (st.st_size != static_cast<off_t>(size)) return false;
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return false;
    // The one extra byte exposes a file that grew after the lstat: it gives size + 1 bytes and is
    // rejected.
    std::string content(size + 1, '\0');
    size_t got = 0;
    while (got < content.size()) {
        ssize_t n = readRetrying(fd.get(), content.data() + got, content.size() - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got == size && content.compare(0, size, installMarkerText) == 0;
}

}  // namespace

Result<LockHold> lockSetupFile(const std::string& path) {
    Fd fd = TRY(openLockFile(path));
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return Error("another installation may be active");
    return LockHold(std::move(fd));
}

Result<LockHold> lockInstaller(const std::string& profile) {
    LockHold session = TRY(lockSetupFile(sessionLockPath(profile)));
    std::string marker = installMarkerPath(profile);
    struct stat st;
    if (::lstat(marker.c_str(), &st) != 0 && errno == ENOENT) TRY(publishMarker(profile, marker));
    if (!isOurMarker(marker)) return Error("legacy install lock; another installation may be active");
    return session;
}

// This lock belongs to the process, not the descriptor: closing any other descriptor of the same
// file in this process would drop it.
Result<LockHold> lockZort() {
    std::string config = TRY(platform::userConfigFolder());
    TRY(platform::makeFolders(productLockFolder(config), 0700));
    Fd fd = TRY(openLockFile(productLockPath(config)));
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // Start 0 with length 0 covers the whole file, however long it grows.
    fl.l_start = 0;
    fl.l_len = 0;
    fl.l_pid = 0;
    if (::fcntl(fd.get(), F_SETLK, &fl) != 0) return Error("close Zort before updating; existing files were not changed");
    return LockHold(std::move(fd));
}

}  // namespace zort
