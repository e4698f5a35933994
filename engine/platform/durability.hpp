#pragma once
#include <string>

#include "base/error.hpp"

namespace zort::platform {

/// Brings everything written under `root` (files and folders) to stable storage. On Linux
/// one syncfs(2) of the volume holding `root`, far cheaper than a flush per file; elsewhere
/// every file and folder of the tree is flushed.
Status syncTree(const std::string& root);

}  // namespace zort::platform
