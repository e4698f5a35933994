#pragma once
// Bringing a staged tree to stable storage before it is switched in. Every file written for
// the tree is flushed through the descriptor that wrote it, then the volume is flushed once:
// the two calls are made on every system, each doing there what that system needs.
#include <string>

#include "base/error.hpp"

namespace zort::platform {

/// Flushes the file open on `fd` (written by the caller) before it is closed; `path` names it
/// in errors ("fsync <path>: <reason>"). On macOS an fsync(2) that hands the data to the
/// drive; on Linux nothing, since the volume flush below covers every file at once.
Status flushFile(int fd, const std::string& path);

/// Brings everything written on the volume holding `root` to stable storage: one syncfs(2)
/// on Linux; on macOS one F_FULLFSYNC, which also empties the drive's cache. Fails with the
/// system's error, naming the operation and `root`.
Status flushVolume(const std::string& root);

/// Brings the entries of the folder `dir` (names created, renamed or removed in it) to stable
/// storage: fsync(2) of the folder on Linux; on macOS F_FULLFSYNC, which also empties the
/// drive's cache (fsync(2) where the volume refuses it). Fails with the system's error, naming
/// the operation and `dir` ("fsync <dir>: Input/output error").
Status flushFolder(const std::string& dir);

}  // namespace zort::platform
