// ModuleCopy.h - a private copy of the module, loaded as the host loads it.
//
// Each copy is a module of its own to the dynamic loader, with its own
// tables not yet loaded, so that a test can watch the first load.
#pragma once

#include <filesystem>
#include <string>

#include "tools/PluginLoader.h"

namespace fixture {

// Copy the module built beside this program into `dir` under `name` and
// load it; returns false with the loader's message in `error`.
inline bool LoadModuleCopy(const std::filesystem::path& dir, const std::string& name,
                           probe::Plugin* plugin, std::string* error) {
    namespace fs = std::filesystem;
    fs::path original = fs::path(probe::ExecutableDirectory()) / probe::PluginFileName;
    fs::path copy = dir / ("module-" + name + original.extension().string());
    fs::copy_file(original, copy, fs::copy_options::overwrite_existing);
    return probe::LoadPlugin(copy.string(), plugin, error);
}

}  // namespace fixture
