// Folders.h - folders for the files that tests, benchmarks and fuzz targets
// write, always in the build tree, never in the source tree.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#define MVT_GETPID _getpid
#else
#include <unistd.h>
#define MVT_GETPID getpid
#endif

#include "tools/probe/system/PluginLoader.h"

namespace fixture {

// A fresh, empty folder `name` below `root`: whatever an earlier run left there is removed.
inline std::filesystem::path FreshDirectory(const std::filesystem::path& root, const std::string& name) {
    std::filesystem::path dir = root / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace fixture

// A folder for one run's files beside the folder that holds the program
// (bin/../AREA/NAME-PID), never in the working directory, removed when the
// object goes. The benchmarks use the area bench-work, the fuzz targets
// fuzz-work.
struct ScratchFolder {
    explicit ScratchFolder(const std::string& name, const std::string& area = "bench-work")
        : path(fixture::FreshDirectory(std::filesystem::path(probe::ExecutableDirectory()).parent_path() / area,
                                       name + "-" + std::to_string(MVT_GETPID()))) {}
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::filesystem::path path;
};
