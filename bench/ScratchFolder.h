// ScratchFolder.h - a folder for one run's table files, in the build tree.
//
// The benchmarks write their fixture tables below the folder that holds the
// program (bin/../bench-work/NAME-PID), never in the working directory, and
// remove them when the run ends.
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

#include "tools/PluginLoader.h"

struct ScratchFolder {
    explicit ScratchFolder(const std::string& name)
        : path(std::filesystem::path(probe::ExecutableDirectory()).parent_path() / "bench-work" /
               (name + "-" + std::to_string(MVT_GETPID()))) {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::filesystem::path path;
};
