// OutputFile.h - files the tool writes for its user, whole or not at all.
//
// A file is written under a hidden temporary name beside its final one and
// renamed into place once complete, so that a reader never sees half of it
// and a failure leaves nothing behind.
#pragma once

#include <filesystem>
#include <string>

namespace probe {

// Sixteen random hex digits, for names that must not collide.
std::string RandomHexName();

// Write `text` to `path` whole; throws std::runtime_error naming the file.
void WriteFileWhole(const std::filesystem::path& path, const std::string& text);

}  // namespace probe
