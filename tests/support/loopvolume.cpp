/*
 * Builds a scratch file system in stages: image file, mkfs, loop device, mount. Each stage needs
 * the one before, and a failing one stores its reason in error_ and ends the constructor early.
 * The destructor then undoes only what device_ and mounted_ show was reached. The free function at
 * the end uses the kernel's extent map to add up how much of a file is shared.
 */
#include "support/loopvolume.hpp"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace zort::test {

namespace {

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace

LoopVolume::LoopVolume(const std::string& kind, int megabytes, const std::string& mountPoint)
    : mountPoint_(mountPoint.empty() ? dir_ / "mnt" : mountPoint) {
    if (mountPoint.empty()) makeDirs(mountPoint_, 0755);
    const std::string image = dir_ / (kind + ".img");
    {
        int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // The shift turns mebibytes into bytes: 64 becomes 67108864. ftruncate only sets the
        // length, so the image starts sparse and takes disk space as blocks are written.
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(megabytes) << 20) != 0) {
            error_ = "cannot make the image " + image + ": " + std::strerror(errno);
            if (fd >= 0) ::close(fd);
            return;
        }
        ::close(fd);
    }
    std::vector<std::string> mkfs = kind == "xfs"     ? std::vector<std::string>{"mkfs.xfs", "-q", "-m", "reflink=1", image}
                                    : kind == "btrfs" ? std::vector<std::string>{"mkfs.btrfs", "-q", "-f", image}
                                                      : std::vector<std::string>{"mkfs.ext4", "-q", "-F", image};
    auto made = run(mkfs);
    if (made.status != 0) {
        error_ = mkfs[0] + " failed (" + std::to_string(made.status) + "): " + made.err;
        return;
    }
    auto attached = run({"losetup", "--find", "--show", image});
    if (attached.status != 0) {
        error_ = "cannot attach a loop device (these tests need root, as CI has): " + attached.err;
        return;
    }
    // Stored before the mount is tried, so the destructor detaches the device even when mounting
    // fails. The trim drops the newline that losetup prints after the name.
    device_ = trimmed(attached.out);
    if (::mount(device_.c_str(), mountPoint_.c_str(), kind.c_str(), 0, nullptr) != 0) {
        error_ = "cannot mount " + device_ + " (" + kind + ") on " + mountPoint_ + ": " + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

// Unmounts before detaching, because a mounted volume holds its loop device. The member dir_ is
// destroyed after this body, so the image is removed last.
LoopVolume::~LoopVolume() {
    // A process still working in the volume keeps it busy: then it goes lazily, when it is free.
    if (mounted_ && ::umount(mountPoint_.c_str()) != 0) ::umount2(mountPoint_.c_str(), MNT_DETACH);
    if (!device_.empty()) (void)run({"losetup", "--detach", device_});
}

long long LoopVolume::freeBytes() const {
    struct statvfs v {};
    if (::statvfs(mountPoint_.c_str(), &v) != 0) return -1;
    return static_cast<long long>(v.f_bavail) * static_cast<long long>(v.f_frsize);
}

// Reads the extent map in batches of up to 256, each batch starting where the previous one ended.
long long sharedBytes(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    constexpr unsigned slots = 256;
    std::vector<char> buf(sizeof(fiemap) + slots * sizeof(fiemap_extent));
    long long shared = 0;
    unsigned long long start = 0;
    for (;;) {
        std::memset(buf.data(), 0, buf.size());
        auto* map = reinterpret_cast<fiemap*>(buf.data());
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        // Flushes the file first, so that data still waiting for allocation shows up with its real
        // extents.
        map->fm_flags = FIEMAP_FLAG_SYNC;
        map->fm_extent_count = slots;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
            ::close(fd);
            return -1;
        }
        // Nothing is mapped from start onwards: the file is empty or ends in a hole.
        if (map->fm_mapped_extents == 0) break;
        bool last = false;
        for (unsigned k = 0; k < map->fm_mapped_extents; ++k) {
            const fiemap_extent& e = map->fm_extents[k];
            if (e.fe_flags & FIEMAP_EXTENT_SHARED) shared += static_cast<long long>(e.fe_length);
            // An extent at offset 4096 of length 8192 moves start to 12288, where the next batch
            // would begin.
            start = e.fe_logical + e.fe_length;
            if (e.fe_flags & FIEMAP_EXTENT_LAST) last = true;
        }
        if (last) break;
    }
    ::close(fd);
    return shared;
}

}  // namespace zort::test
