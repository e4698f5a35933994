#pragma once
// Builds real ZIP archives with libzip's writer for tests, with full control over what the
// extractor reads: host system, external attributes, link entries, repeated names, and
// damage done to the finished archive's bytes.
#include <cstdint>
#include <string>
#include <vector>

namespace zort::test {

/// Host systems of version-made-by.
inline constexpr uint8_t hostDos = 0, hostUnix = 3, hostNtfs = 11, hostNtfsTable = 10, hostVfat = 14, hostMac = 19, hostAmiga = 1;

struct ZipEntry {
    std::string name;
    std::string content;
    uint8_t system = hostUnix;
    uint32_t attributes = 0100644u << 16;
    bool compress = true;
};

class ZipBuilder {
public:
    /// A regular file made on Unix with this mode (type bits added).
    ZipBuilder& file(const std::string& name, const std::string& content, uint32_t mode = 0644);
    /// A directory made on Unix; give the name with its trailing "/" to have one.
    ZipBuilder& dir(const std::string& name, uint32_t mode = 0755);
    /// A symbolic link made on Unix whose stored text is `target`.
    ZipBuilder& symlink(const std::string& name, const std::string& target);
    /// Any entry, attributes as given. Names may repeat: the archive then holds both.
    ZipBuilder& entry(ZipEntry e);
    /// Writes the archive (replacing `path`); throws std::runtime_error on failure.
    void write(const std::string& path) const;

private:
    std::vector<ZipEntry> entries_;
};

/// Flips a bit of the recorded CRC-32 of entry `name`, in its local and central headers.
void corruptCrc(const std::string& archive, const std::string& name);
/// Changes the recorded uncompressed size of entry `name` in both headers.
void setRecordedSize(const std::string& archive, const std::string& name, uint32_t size);

}  // namespace zort::test
