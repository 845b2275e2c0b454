// ProbeCliRun.h - the fixture of the command-line tests: a fresh folder per test,
// and scatter-probe run in it as a user runs it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ProbeRun.h"
#include "TableFixture.h"

namespace fs = std::filesystem;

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
    std::string Path(const std::string& name) const { return QuoteForShell((dir / name).string()); }
    fs::path dir;
};
