// OutputFile.h - files the tool writes for its user, whole or not at all.
//
// A file is written under a hidden temporary name beside its final one and
// renamed into place once complete, so that a reader never sees half of it
// and a failure leaves nothing behind.
//
// A write of several files that must stay all or nothing defers Ctrl-C and
// termination requests: the signal is only recorded, and the writer checks
// for it between its steps, puts back what it moved and stops.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace probe {

// Sixteen random hex digits, for names that must not collide.
std::string RandomHexName();

// Write `text` to `path` whole; throws std::runtime_error naming the file.
// Through a link the file it names is replaced; a FIFO or a device such as
// /dev/stdout is written to directly, never replaced.
void WriteFileWhole(const std::filesystem::path& path, const std::string& text);

// Why `path` cannot be a folder to write into, or empty if it can: it is
// empty, it or a folder above it is a file, a broken link or a link loop.
std::string FolderProblem(const std::filesystem::path& path);

// Record SIGINT and SIGTERM from now on instead of ending at once, and forget
// any recorded before; the program's exit status for them is 130.
void DeferInterrupts();

// End deferring: forget any recorded interrupt, and let the next one end the program.
void RestoreInterrupts();

// What a writer throws between steps once an interrupt has been recorded.
struct Interrupted : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throw Interrupted, saying `what` was stopped, if an interrupt was recorded.
void StopIfInterrupted(const std::string& what);

constexpr int InterruptedStatus = 130;

}  // namespace probe
