#pragma once
// Is a file on disk exactly a plan component, byte for byte?
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "product/journal.hpp"
#include "product/plan.hpp"

namespace zort {

/// A write-only sink that counts what passes through it and reports the running total.
struct countProgress {
    int64_t n = 0;
    std::function<void(int64_t)> report;

    /// Accepts all `len` bytes (the data itself is discarded), adds them to `n` and reports `n`.
    size_t Write(const void* data, size_t len);
};

/// True when `path` is a regular file (not reached through a link) of `asset.Size` bytes whose
/// SHA-256 is `asset.SHA256`. Hashing is shown on the journey; every failure gives false.
bool digest(const std::string& path, journey& j, const Asset& asset);

}  // namespace zort
