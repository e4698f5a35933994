/*
 * Works out how many bytes a run has yet to write and refuses the run when the volume has fewer
 * free. The sizes of the missing downloads and of the document copies are the two parts that
 * checkRoom adds up and compares with the free space. The clone probe tells whether document
 * copies take space at all. Of these steps only the probe writes to the disk, and it tries to
 * remove what it made.
 */
#include "transaction/room.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/fd.hpp"
#include "platform/clone.hpp"
#include "platform/directory.hpp"
#include "platform/folders.hpp"
#include "product/layout.hpp"

namespace zort {

namespace {

using platform::join;

// Rounds up: 1 gives 4096, 4096 stays 4096, 4097 gives 8192, and 0 stays 0.
int64_t roundedToBlocks(int64_t bytes) { return (bytes + 4095) / 4096 * 4096; }

// A regular file's length at `path`, never through a link; -1 when there is none.
int64_t regularLength(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

// Recurses relative to the open parent descriptor; `path` serves the error messages and the
// listing. Links and special files count as 0, and a folder adds only what its children add. One
// failing child fails the whole sum.
Result<int64_t> bytesUnder(int parent, const std::string& name, const std::string& path) {
    struct stat st;
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Error::system("lstat", path, errno);
    if (S_ISREG(st.st_mode)) return roundedToBlocks(static_cast<int64_t>(st.st_size));
    if (!S_ISDIR(st.st_mode)) return int64_t{0};
    Fd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) return Error::system("open", path, errno);
    // The listing takes over the descriptor it is given, while `folder` must stay open for the
    // lookups of the children, hence a duplicate.
    Fd listed(::dup(folder.get()));
    if (!listed.valid()) return Error::system("dup", path, errno);
    platform::Directory listing = TRY(platform::Directory::adopt(std::move(listed), path));
    int64_t sum = 0;
    for (const std::string& child : TRY(listing.names())) sum += TRY(bytesUnder(folder.get(), child, path + "/" + child));
    return sum;
}

}  // namespace

int64_t bytesToDownload(const std::string& cache, const Plan& plan) {
    int64_t sum = 0;
    for (const Asset& a : plan.Assets) {
        const std::string cached = join(cache, a.SHA256);
        if (regularLength(cached) == a.Size) continue;
        const int64_t partial = regularLength(cached + ".part");
        // With Size 100, a partial file of 30 leaves 70 to download; one that is missing, empty,
        // or holds 100 or more counts as the full 100.
        sum += partial > 0 && partial < a.Size ? a.Size - partial : a.Size;
    }
    return sum;
}

bool volumeClones(const std::string& folder) {
    // In a staging folder of its own, so that a run killed here leaves only what the next run
    // removes as abandoned.
    std::string probe = join(folder, ".stage-XXXXXX");
    // mkdtemp writes the real name into `probe`, so the two file paths can only be built after it.
    if (!::mkdtemp(probe.data())) return false;
    const std::string source = join(probe, "source"), copy = join(probe, "copy");
    bool cloned = false;
    {
        Fd fd(::open(source.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        // One whole block of content: an empty file clones on volumes that cannot share anything.
        static const char block[4096] = {1};
        if (fd.valid() && ::write(fd.get(), block, sizeof block) == static_cast<ssize_t>(sizeof block)) {
            auto made = platform::createCopy(fd.get(), copy, 0600);
            // A copy can succeed without sharing blocks, so success alone does not count.
            cloned = made && made->cloned;
        }
    }
    ::unlink(copy.c_str());
    ::unlink(source.c_str());
    ::rmdir(probe.c_str());
    return cloned;
}

Result<int64_t> documentBytes(const std::string& installation) {
    Fd root(::open(installation.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.valid()) return Error::system("open", installation, errno);
    int64_t sum = 0;
    for (std::string_view folder : documentFolders) {
        const std::string name(folder);
        struct stat st;
        if (::fstatat(root.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Only absence is skipped; any other failure is returned, since a sum that is too low
            // could let a run start without room.
            if (errno == ENOENT || errno == ENOTDIR) continue;
            return Error::system("lstat", join(installation, name), errno);
        }
        sum += TRY(bytesUnder(root.get(), name, join(installation, name)));
    }
    return sum;
}

Status checkRoom(const RoomNeeded& need, std::optional<int64_t> free, std::optional<int64_t> reclaimable, journey& j) {
    const int64_t total = need.download + need.documents;
    if (!free || total <= *free) return {};
    if (need.documents > 0)
        j.line("Для этой установки нужно %s: загрузка %s и копии ваших документов %s. Сейчас свободно: %s.",
               volume(total), volume(need.download), volume(need.documents), volume(*free));
    else
        j.line("Для этой установки нужно %s для загрузки. Сейчас свободно: %s.", volume(total), volume(*free));
    // Needing 100 with 60 free, 50 reclaimable is enough (110); with 30 (90) the user is asked to
    // free 40 more.
    if (reclaimable && *reclaimable > 0 && *free + *reclaimable >= total)
        j.line("Zort-Setup --prune освободит %s — этого хватит.", volume(*reclaimable));
    else
        j.line("Освободите ещё %s и запустите установщик снова.", volume(total - *free));
    return Error::system(ENOSPC, format("not enough free space: needs %d bytes (download %d, document copies %d), %d free",
                                       total, need.download, need.documents, *free));
}

}  // namespace zort
