// InputFile.h - the one check made before any file from outside is read.
//
// Every reader of a user's file (CSV grids, measured files, bin files, a
// set's kept densities and record) asks here first, so that each way a path
// can fail to be a readable file is told apart, in the same words everywhere:
// it does not exist, it is a folder, it is not a regular file (a FIFO, a
// device or a socket, which could block or never end), it cannot be
// examined (a link loop), it cannot be reached (a folder above it this user
// may not enter), or it cannot be read (no permission). Links are
// followed. The file is opened once to learn whether it can be read, and
// closed again.
#pragma once

#include <filesystem>
#include <string>

namespace probe {

struct InputFileProblem {
    std::string what;    // "does not exist", "is a folder, not a file", ...; empty: the file can be read
    std::string remedy;  // what to do about it
    bool denied = false; // it is there, but this user may not reach or read it
    explicit operator bool() const { return !what.empty(); }
};

// What stops `path` being read as a regular file, if anything.
[[nodiscard]] InputFileProblem FindInputFileProblem(const std::filesystem::path& path);

// "PATH: what; remedy", or empty where the file can be read.
[[nodiscard]] std::string DescribeInputFileProblem(const std::filesystem::path& path);

// Throw std::runtime_error with DescribeInputFileProblem unless `path` can be read.
void RequireInputFile(const std::filesystem::path& path);

}  // namespace probe
