#pragma once
// Carrying the user's documents from the installed build into the staged one, with proof that
// the installed build is the expected one, that nothing changed during the copy, and that
// every copy reads back as its source. The installed build is only read.
#include <functional>
#include <string>

#include "base/error.hpp"
#include "filetree/hashing.hpp"
#include "product/progress.hpp"

namespace zort {

/// Moments inside a migration where tests let the world change; the engine passes none.
struct MigrationProbe {
    CopyObserver whileCopying;            // after each chunk copied, with the document's key
    std::function<void()> betweenPasses;  // after the copying pass, before the checking pass
    std::function<void()> beforeReadback; // after the checking pass, before the copies are read back
};

/// Copies the document folders of `previousRoot` into `newRoot` (both clean paths) when
/// `previousRoot` holds build `previousBuild`. Fails before copying anything when a document's
/// copy would have a path longer than the system takes ("document path too long for the new
/// installation: <key>"); every error about one document names it by its key. On failure
/// `newRoot` may hold partial copies.
/// With `stamps`, records there the stamp of every document as it was copied, for
/// `documentsAsCopied` to check right before the switch.
/// With `progress`, tells the user how far it is: "Перенос: файл %d из %d" while copying,
/// "Проверка копий: файл %d из %d" while the sources and then the copies are read again (each
/// document counts twice there), paced like the extraction line.
Status migrateDesktopDocuments(const std::string& previousRoot, const std::string& newRoot,
                               const std::string& previousBuild, const MigrationProbe& probe = {},
                               DocumentStamps* stamps = nullptr, Progress* progress = nullptr);

}  // namespace zort
