#include "filetree/extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "base/fd.hpp"
#include "base/format.hpp"
#include "filetree/fsops.hpp"
#include "filetree/paths.hpp"
#include "platform/durability.hpp"
#include "platform/folders.hpp"

namespace zort {

namespace {

constexpr size_t chunkSize = 256 * 1024;
constexpr size_t linkLimit = 4096;

struct ArchiveCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using EntryStream = std::unique_ptr<zip_file_t, EntryCloser>;

// libzip's text, with the system error number attached when the failure came from the system.
Error zipError(const std::string& what, zip_error_t* ze) {
    std::string text = format("%s: %s", what, zip_error_strerror(ze));
    if (zip_error_system_type(ze) == ZIP_ET_SYS && zip_error_code_system(ze) != 0)
        return Error::system(zip_error_code_system(ze), text);
    return Error(text);
}

Error zipCodeError(const std::string& what, int code) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    Error e = zipError(what, &ze);
    zip_error_fini(&ze);
    return e;
}

constexpr zip_uint8_t hostNtfs = 10;
constexpr zip_uint8_t hostNtfsAlternate = 11;

enum class Kind { file, directory, symlink };

struct EntryMode {
    Kind kind = Kind::file;
    mode_t permissions = 0;
};

// The host system recorded in version-made-by decides how the external attributes read.
EntryMode entryMode(zip_uint8_t system, zip_uint32_t attributes, bool trailingSlash) {
    EntryMode m;
    switch (system) {
        case ZIP_OPSYS_UNIX:
        case ZIP_OPSYS_OS_X: {
            zip_uint32_t mode = attributes >> 16;
            if ((mode & 0xF000) == 0x4000)
                m.kind = Kind::directory;
            else if ((mode & 0xF000) == 0xA000)
                m.kind = Kind::symlink;
            // Set-id and sticky bits never leave the archive.
            m.permissions = static_cast<mode_t>(mode & 0777);
            break;
        }
        // NTFS is 10 in the format's own table and 11 in some writers; both carry DOS attributes.
        case ZIP_OPSYS_DOS:
        case hostNtfs:
        case hostNtfsAlternate:
        case ZIP_OPSYS_VFAT:
            if (attributes & 0x10)
                m.kind = Kind::directory;
            else
                m.permissions = (attributes & 0x01) ? 0444 : 0666;
            break;
        default:
            break;
    }
    if (trailingSlash) m.kind = Kind::directory;
    return m;
}

// Reads until the end of the entry or until `limit` bytes, whichever comes first. Reading to
// the end is what makes libzip compare the CRC-32; the length it does not compare for
// compressed entries, so that is checked here against the central directory.
class EntryReader {
public:
    EntryReader(zip_file_t* f, zip_uint64_t recorded, bool sizeKnown, std::string path)
        : f_(f), recorded_(recorded), sizeKnown_(sizeKnown), path_(std::move(path)) {}

    /// Bytes read into `buf` (0 at the verified end of the entry), or an error.
    Result<size_t> read(unsigned char* buf, size_t n) {
        zip_int64_t got = zip_fread(f_, buf, n);
        if (got < 0) return zipError(format("read %s", path_), zip_file_get_error(f_));
        total_ += static_cast<zip_uint64_t>(got);
        if (sizeKnown_ && total_ > recorded_) return zipCodeError(format("read %s", path_), ZIP_ER_INCONS);
        if (got == 0 && sizeKnown_ && total_ != recorded_)
            return zipCodeError(format("read %s", path_), ZIP_ER_INCONS);
        return static_cast<size_t>(got);
    }

private:
    zip_file_t* f_;
    zip_uint64_t recorded_;
    bool sizeKnown_;
    std::string path_;
    zip_uint64_t total_ = 0;
};

Status copyEntry(EntryReader& in, int fd, const std::string& path, unsigned char* buf) {
    for (;;) {
        size_t n = TRY(in.read(buf, chunkSize));
        if (n == 0) return {};
        TRY(writeAll(fd, buf, n, path));
    }
}

// The link text, or "invalid symlink" when it cannot be read whole or is too long.
Result<std::string> readLinkText(EntryReader& in) {
    std::string text;
    unsigned char buf[linkLimit + 1];
    size_t have = 0;
    while (have < sizeof buf) {
        auto n = in.read(buf + have, sizeof buf - have);
        if (!n) return Error("invalid symlink");
        if (*n == 0) break;
        have += *n;
    }
    if (have > linkLimit) return Error("invalid symlink");
    text.assign(reinterpret_cast<const char*>(buf), have);
    // The system would cut the text at a NUL byte and create a link other than the one checked.
    if (text.find('\0') != std::string::npos) return Error("invalid symlink");
    return text;
}

Status checkLink(const std::string& destination, const std::string& path, const std::string& text) {
    if (!text.empty() && text[0] == '/') return Error("absolute symlink");
    std::string resolved = cleanPath(parentFolder(path) + "/" + text);
    std::string prefix = destination == "/" ? "/" : destination + "/";
    if (resolved.rfind(prefix, 0) != 0 || resolved.size() == prefix.size()) return Error("symlink leaves release");
    return {};
}

Status createLink(const Link& l) {
    while (::symlink(l.target.c_str(), l.path.c_str()) != 0) {
        if (errno == EINTR) continue;
        int e = errno;
        return Error::system("symlink", l.target, l.path, e);
    }
    return {};
}

Status writeFile(EntryReader& in, const std::string& path, mode_t permissions, unsigned char* buf) {
    Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions));
    if (!out.valid()) return Error::system("open", path, errno);
    Status copied = copyEntry(in, out.get(), path, buf);
    // Through the descriptor that wrote it: a file of mode 0 could not be opened again later.
    if (copied) copied = platform::flushFile(out.get(), path);
    int closeErr = out.close();
    if (!copied) return copied;
    if (closeErr) return Error::system("close", path, closeErr);
    return {};
}

}  // namespace

Status unpack(const std::string& archive, const std::string& destination, Progress& progress) {
    Fd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return Error::system("open", archive, errno);
    int code = 0;
    Archive za(zip_fdopen(fd.get(), ZIP_RDONLY, &code));
    if (!za) return zipCodeError(format("open %s", archive), code);
    fd.release();  // the archive owns it now

    zip_int64_t count = zip_get_num_entries(za.get(), 0);
    if (count < 0) return zipError(format("read %s", archive), zip_get_error(za.get()));
    auto buf = std::make_unique_for_overwrite<unsigned char[]>(chunkSize);
    std::vector<Link> links;

    for (zip_int64_t i = 0; i < count; ++i) {
        auto index = static_cast<zip_uint64_t>(i);
        progress.fileCount(lines::unpacking, i + 1, count);

        zip_stat_t st;
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_stat_index(za.get(), index, ZIP_FL_ENC_RAW, &st) != 0 ||
            zip_file_get_external_attributes(za.get(), index, 0, &system, &attributes) != 0)
            return zipError(format("read %s", archive), zip_get_error(za.get()));
        if (!(st.valid & ZIP_STAT_NAME)) return zipCodeError(format("read %s", archive), ZIP_ER_INCONS);

        std::string_view name(st.name);
        bool trailingSlash = !name.empty() && name.back() == '/';
        if (trailingSlash) name.remove_suffix(1);
        std::string path = TRY(local(destination, name));
        EntryMode mode = entryMode(system, attributes, trailingSlash);

        if (mode.kind == Kind::directory) {
            TRY(platform::makeFolders(path, 0755));
            continue;
        }
        TRY(platform::makeFolders(parentFolder(path), 0755));
        EntryStream stream(zip_fopen_index(za.get(), index, 0));
        if (!stream) return zipError(format("open %s", path), zip_get_error(za.get()));
        EntryReader reader(stream.get(), st.size, (st.valid & ZIP_STAT_SIZE) != 0, path);

        if (mode.kind == Kind::symlink) {
            std::string text = TRY(readLinkText(reader));
            stream.reset();
            TRY(checkLink(destination, path, text));
            links.push_back(Link{std::move(path), std::move(text)});
            continue;
        }
        TRY(writeFile(reader, path, mode.permissions, buf.get()));
    }

    for (const Link& l : links) TRY(createLink(l));
    return {};
}

}  // namespace zort
