#pragma once
// Extraction of one component archive into the staging folder, so that nothing in the archive
// can write outside that folder or through a link; links are recreated after every file.
#include <string>

#include "base/error.hpp"
#include "product/progress.hpp"

namespace zort {

/// A symbolic link waiting to be created once every file of the archive is in place.
struct Link {
    std::string path;    // where the link goes, as `local` resolved the entry
    std::string target;  // the link's text exactly as stored (at most 4,096 bytes)
};

/// Extracts `archive` into `destination` (a clean path) in central-directory order, never
/// overwriting anything that exists. On failure whatever was extracted so far stays.
Status unpack(const std::string& archive, const std::string& destination, Progress& progress);

}  // namespace zort
