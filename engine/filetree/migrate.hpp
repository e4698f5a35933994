#pragma once
// Carrying the user's documents from the installed build into the staged one, with proof that
// the installed build is the expected one, that nothing changed during the copy, and that
// every copy reads back as its source. The installed build is only read.
#include <string>

#include "base/error.hpp"

namespace zort {

/// Copies the document folders of `previousRoot` into `newRoot` (both clean paths) when
/// `previousRoot` holds build `previousBuild`. On failure `newRoot` may hold partial copies.
Status migrateDesktopDocuments(const std::string& previousRoot, const std::string& newRoot,
                               const std::string& previousBuild);

}  // namespace zort
