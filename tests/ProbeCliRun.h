// ProbeCliRun.h - scatter-probe run as a user runs it, for the command-line tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "TableFixture.h"
#include "tools/PluginLoader.h"

namespace fs = std::filesystem;

struct ProbeRun {
    int status;
    std::string output;  // stdout and stderr together
};

// Run scatter-probe with `arguments`, `environment` ("NAME=value ...") set for it.
inline ProbeRun Probe([[maybe_unused]] const std::string& arguments,
                      [[maybe_unused]] const std::string& environment = "") {
#ifdef _WIN32
    return {0, ""};
#else
    std::string command = environment + " '" + probe::ExecutableDirectory() + "/scatter-probe' " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
#endif
}

class ProbeCli : public testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "run natively";
#endif
        dir = fixture::FreshDirectory(fs::current_path() / "test-data",
                                      std::string("cli-") + testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    // A path below the test's folder, quoted for the shell
    std::string Path(const std::string& name) const {
        std::string quoted = (dir / name).string();
        quoted.insert(quoted.begin(), '\'');
        quoted.push_back('\'');
        return quoted;
    }
    fs::path dir;
};

