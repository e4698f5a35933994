/*
 * Collects entries in memory, lets libzip write them as a real archive, then edits the finished
 * bytes where a test needs something libzip will not write. The entry helpers all feed one list,
 * and nothing reaches the disk before the write. Repeated names and the damage helpers share one
 * path: load the file, find the matching headers through the central directory, overwrite fields
 * in place, save. No edit moves a byte, so the recorded offsets stay right.
 */
#include "support/zipbuilder.hpp"

#include <zip.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>
#include <utility>

namespace zort::test {

ZipBuilder& ZipBuilder::file(const std::string& name, const std::string& content, uint32_t mode) {
    // Unix type and permission bits sit in the upper half of the external attributes: 0100000 |
    // 0644 is 0x81a4, stored as 0x81a40000.
    return entry({name, content, hostUnix, (0100000u | mode) << 16, true});
}

ZipBuilder& ZipBuilder::dir(const std::string& name, uint32_t mode) {
    return entry({name, "", hostUnix, (0040000u | mode) << 16, false});
}

ZipBuilder& ZipBuilder::symlink(const std::string& name, const std::string& target) {
    return entry({name, target, hostUnix, 0120777u << 16, false});
}

ZipBuilder& ZipBuilder::entry(ZipEntry e) {
    entries_.push_back(std::move(e));
    return *this;
}

namespace {

std::vector<char> slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(f), {}};
}

void spill(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

// Reads a little-endian number of up to four bytes and throws rather than read past the end. The
// bytes 50 4b 01 02 give 0x02014b50.
uint32_t le(const std::vector<char>& b, size_t at, int width) {
    if (at + static_cast<size_t>(width) > b.size()) throw std::runtime_error("archive too short");
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
    return v;
}

void put(std::vector<char>& b, size_t at, uint32_t v, int width) {
    for (int i = 0; i < width; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Calls `each(central, local)` with the header offsets of every entry whose stored name is
// `name` (all of them when `name` is null); a missing entry is an error.
void forEntries(std::vector<char>& b, const std::string* name, const std::function<void(size_t, size_t)>& each) {
    if (b.size() < 22) throw std::runtime_error("not an archive");
    // The end record takes 22 bytes when it has no comment, so the search starts there and steps
    // back a byte at a time over a comment, if there is one.
    size_t eocd = b.size() - 22;
    while (le(b, eocd, 4) != 0x06054b50) {
        if (eocd == 0) throw std::runtime_error("no end of central directory");
        --eocd;
    }
    uint32_t count = le(b, eocd + 10, 2);
    size_t at = le(b, eocd + 16, 4);
    bool found = false;
    for (uint32_t i = 0; i < count; ++i) {
        if (le(b, at, 4) != 0x02014b50) throw std::runtime_error("bad central header");
        size_t nameLen = le(b, at + 28, 2), extra = le(b, at + 30, 2), comment = le(b, at + 32, 2);
        size_t local = le(b, at + 42, 4);
        std::string stored(b.data() + at + 46, nameLen);
        if (!name || stored == *name) {
            each(at, local);
            found = true;
        }
        // Three variable fields follow the 46 fixed bytes: with a 5-byte name and no extra field
        // or comment, the next header is 51 bytes on.
        at += 46 + nameLen + extra + comment;
    }
    if (!found) throw std::runtime_error("no such entry");
}

}  // namespace

void ZipBuilder::write(const std::string& path) const {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("zip_open failed");
    // libzip refuses a name twice; a repeated name is written under a stand-in of the same
    // length and put back into the bytes afterwards.
    std::set<std::string> used;
    std::vector<std::pair<std::string, std::string>> renames;
    for (const ZipEntry& e : entries_) {
        std::string name = e.name;
        // Changing just the last byte keeps the length: a second "a.txt" becomes "a.tx!", and a
        // third moves on to the next free character. '/' is skipped because a name ending in it
        // denotes a folder.
        if (used.count(name)) {
            if (name.empty()) throw std::runtime_error("cannot repeat an empty name");
            for (char c = '!'; c <= '~' && used.count(name); ++c)
                if (c != '/') name.back() = c;
            renames.emplace_back(name, e.name);
        }
        used.insert(name);
        // With 0 as the last argument libzip does not take over the buffer and reads it at
        // zip_close, so the content must stay alive in entries_ until then.
        zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
        zip_int64_t idx = src ? zip_file_add(z, name.c_str(), src, 0) : -1;
        if (idx < 0) {
            // A successful zip_file_add takes over the source; after a failure it is still ours to
            // free.
            if (src) zip_source_free(src);
            std::string why = zip_strerror(z);
            zip_discard(z);
            throw std::runtime_error("zip_file_add " + e.name + ": " + why);
        }
        auto i = static_cast<zip_uint64_t>(idx);
        if (zip_set_file_compression(z, i, e.compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0 ||
            zip_file_set_external_attributes(z, i, 0, e.system, e.attributes) != 0) {
            zip_discard(z);
            throw std::runtime_error("zip attributes");
        }
    }
    if (zip_close(z) != 0) {
        // The error text belongs to z, so it is copied before zip_discard frees it.
        std::string why = zip_strerror(z);
        zip_discard(z);
        throw std::runtime_error("zip_close: " + why);
    }
    if (renames.empty()) return;
    auto bytes = slurp(path);
    for (const auto& rename : renames) {
        const std::string& real = rename.second;
        forEntries(bytes, &rename.first, [&](size_t central, size_t local) {
            std::memcpy(bytes.data() + central + 46, real.data(), real.size());
            std::memcpy(bytes.data() + local + 30, real.data(), real.size());
        });
    }
    spill(path, bytes);
}

void corruptCrc(const std::string& archive, const std::string& name) {
    auto bytes = slurp(archive);
    forEntries(bytes, &name, [&](size_t central, size_t local) {
        // XOR with 1 always gives a different value, and the same flip in both headers keeps them
        // in agreement while the data stays untouched.
        put(bytes, central + 16, le(bytes, central + 16, 4) ^ 1u, 4);
        put(bytes, local + 14, le(bytes, local + 14, 4) ^ 1u, 4);
    });
    spill(archive, bytes);
}

void setRecordedSize(const std::string& archive, const std::string& name, uint32_t size) {
    auto bytes = slurp(archive);
    forEntries(bytes, &name, [&](size_t central, size_t local) {
        put(bytes, central + 24, size, 4);
        put(bytes, local + 22, size, 4);
    });
    spill(archive, bytes);
}

}  // namespace zort::test
