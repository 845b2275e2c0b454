// OutputFile.h - files the tool writes for its user, whole or not at all.
//
// A file is written under a hidden temporary name beside its final one and
// renamed into place once complete, so that a reader never sees half of it
// and a failure leaves nothing behind.
//
// A write of several files that must stay all or nothing runs with Ctrl-C and
// termination requests deferred (Interrupts.h): the writer checks for one
// between its steps, puts back what it moved and stops.
#pragma once

#include <filesystem>
#include <string>

namespace probe {

// Sixteen random hex digits, for names that must not collide.
std::string RandomHexName();

// Write `text` to `path` whole; throws std::runtime_error naming the file.
// Through a link the file it names is replaced; a FIFO or a device such as
// /dev/stdout is written to directly, never replaced.
void WriteFileWhole(const std::filesystem::path& path, const std::string& text);

// Write `bytes` to the file `path` as it stands (created or truncated, not
// renamed into place); throws std::runtime_error naming the file and the
// system's reason ("No space left on device"), the partial file removed.
// The test hook SCATTER_PROBE_TEST_FULL_DISK makes every such write fail as
// a full disk does.
void WriteNewFile(const std::filesystem::path& path, const std::string& bytes);

// Why `path` cannot be a folder to write into, or empty if it can: it is
// empty, it or the folder above it is a file, a broken link or a link loop,
// or it and the folder above it do not exist (only the last folder is made).
[[nodiscard]] std::string FindFolderProblem(const std::filesystem::path& path);

// The topmost folder of `path` that does not exist yet (absolute); empty if `path` exists.
[[nodiscard]] std::filesystem::path FindFirstMissingFolder(const std::filesystem::path& path);

// Remove `folder` if it is an empty folder, then each folder above it up to `top`, while each is empty:
// a run that made them takes back only what it made, and a folder a user put a file in stays.
void RemoveEmptyFoldersUpTo(const std::filesystem::path& folder, const std::filesystem::path& top);

}  // namespace probe
