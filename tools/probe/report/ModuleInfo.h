// ModuleInfo.h - what a report records of the plug-in module it traced
// through: its path, its SHA-256 and, on Windows, the file version from the
// DLL's version resource (read by the system's own GetFileVersionInfo; a
// Linux shared object carries no such resource).
#pragma once

#include <filesystem>
#include <string>

namespace probe {

struct ModuleInfo {
    std::string path;     // absolute
    std::string sha256;   // 64 hex digits
    std::string version;  // "1.0.0.0", or empty where the module has no version resource
};

// Throws std::runtime_error naming the module if it cannot be read.
ModuleInfo DescribeModule(const std::filesystem::path& module);

}  // namespace probe
