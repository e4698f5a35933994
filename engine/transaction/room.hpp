#pragma once
// Whether the run has room for what it will write, asked before the first byte is downloaded:
// the components still to download and, where the volume cannot clone, the copies of the
// user's documents. A run refused here has changed nothing; one refused after the download
// would have cost the user the wait.
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "product/journal.hpp"
#include "product/plan.hpp"

namespace zort {

/// What the run will still write before its switch.
struct RoomNeeded {
    int64_t download = 0;   ///< bytes of components not yet in the cache, less their partial files
    int64_t documents = 0;  ///< bytes of document copies; 0 where the copies will be clones
};

/// Bytes still to download into `cache`: each component's size, unless the cache holds a
/// regular file of exactly that size under its digest (verified by the fetch, as ever), less
/// what its partial file already holds.
int64_t bytesToDownload(const std::string& cache, const Plan& plan);

/// Whether files in `folder` can share blocks: one clone of a small file is tried in a staging
/// folder made for it, and everything is removed again. False when any step fails.
bool volumeClones(const std::string& folder);

/// Bytes the copies of the documents in `installation` will take: each regular file's length
/// rounded up to whole 4 KiB blocks. Links are never followed; a document folder that is
/// missing holds nothing. Fails with the system's error of a status or listing, with its path.
Result<int64_t> documentBytes(const std::string& installation);

/// Refuses a run that needs more than `free` bytes: prints what it needs and what is free (and,
/// when `reclaimable` covers the shortfall, that `--prune` would free enough), then fails with
/// ENOSPC: "not enough free space: needs N bytes (download D, document copies C), F free".
/// `free` unknown: no refusal.
Status checkRoom(const RoomNeeded& need, std::optional<int64_t> free, std::optional<int64_t> reclaimable, journey& j);

}  // namespace zort
