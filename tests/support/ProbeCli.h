// ProbeCli.h - the fixture of the command-line tests: a fresh folder per test,
// and scatter-probe run in it as a user runs it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ProbeRun.h"
#include "tests/support/TableFixture.h"
#include "tests/support/TestFolder.h"

namespace fs = std::filesystem;

class ProbeCli : public testing::Test {
protected:
    // `prefix` starts the name of each test's folder below test-data
    explicit ProbeCli(std::string prefix = "cli-") : prefix_(std::move(prefix)) {}
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "run natively";
#endif
        dir = fixture::TestFolder(prefix_);
    }
    // A path below the test's folder, quoted for the shell
    std::string Path(const std::string& name) const { return QuoteForShell((dir / name).string()); }
    // A command line, the status it must end with and a part of what it must print
    struct Outcome {
        std::string arguments;
        int status;
        std::string message;
    };
    // Run each, expecting its status and message, and no folder `out` left behind
    void ExpectOutcomes(const std::vector<Outcome>& cases) {
        for (const Outcome& c : cases) {
            SCOPED_TRACE(c.arguments);
            ProbeRun run = Probe(c.arguments);
            EXPECT_EQ(run.status, c.status) << run.output;
            EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
            EXPECT_FALSE(fs::exists(dir / "out")) << "a refused run left files behind";
        }
    }
    fs::path dir;

private:
    std::string prefix_;
};
