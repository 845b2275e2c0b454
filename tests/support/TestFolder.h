// TestFolder.h - a folder of its own for each test, below the tests' working
// directory (test-data/PREFIXNAME), emptied when the test begins and left for
// a look after it ends.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/Folders.h"

namespace fixture {

// The running test's folder: `prefix` and the test's name.
inline std::filesystem::path TestFolder(const std::string& prefix) {
    return FreshDirectory(std::filesystem::current_path() / "test-data",
                          prefix + testing::UnitTest::GetInstance()->current_test_info()->name());
}

}  // namespace fixture
