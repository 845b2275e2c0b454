// ModuleFixture.h - private copies of the module, loaded as the host loads them.
//
// Each copy is a module of its own to the dynamic loader, with its own
// tables not yet loaded, so that a test can watch the first load.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/TableFixture.h"
#include "tests/support/TestFolder.h"
#include "tools/probe/system/PluginLoader.h"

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

// A test with a folder of its own holding a table set in `tables/`, and
// module copies that are unloaded when it ends.
class ModuleTest : public testing::Test {
protected:
    void MakeTableSet(const std::string& prefix, const std::function<BinValues(int)>& makeBin) {
        dir = TestFolder(prefix);
        base = (dir / "tables").string();
        WriteTableSet(base, makeBin);
    }
    void TearDown() override {
        for (probe::Plugin& p : loaded) probe::UnloadPlugin(&p);
    }

    // Load a copy of the module of its own, with its own unloaded tables.
    probe::Plugin LoadFreshModule(const std::string& name) {
        probe::Plugin p;
        std::string error;
        EXPECT_TRUE(LoadModuleCopy(dir, name, &p, &error)) << error;
        loaded.push_back(p);
        return p;
    }
    std::filesystem::path BinPath(int id) const {
        return std::filesystem::path(base) / "KTZ" / BinFileName(id);
    }

    std::filesystem::path dir;
    std::string base;
    std::vector<probe::Plugin> loaded;
};

}  // namespace fixture
