// What every subcommand shares: the count parser and the nearest-name suggestion.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tools/probe/commands/CommandLine.h"

using namespace probe;

// The value must be worked out exactly, not through a double: 18446744073709551615 would round up
// to 2^64 there and no longer fit. An exponent may be negative if the result is whole, so 100e-2
// is 1 but 1e-3 is refused.
TEST(CommandLine, CountsAreWholeNumbersWrittenExactly) {
    struct Case {
        std::string text;
        std::optional<std::uint64_t> value;  // nothing: refused
    } cases[] = {
        {"2000000", 2000000}, {"2e6", 2000000}, {"2E6", 2000000}, {"1.5e6", 1500000}, {"100e-2", 1},
        {"1.0", 1},           {"0", 0},         {"007", 7},        {"18446744073709551615", UINT64_MAX},
        {"2.5", {}},          {"1e-3", {}},     {"1.5e-3", {}},    {"-1", {}},          {"+5", {}},
        {"", {}},             {"e6", {}},       {"1e", {}},        {"1e6x", {}},        {" 5", {}},
        {"lots", {}},         {"1e20", {}},     {"18446744073709551616", {}},         {"0x10", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        // Compares optionals, so a refusal differs from an accepted count of 0.
        EXPECT_EQ(ParseCount(c.text), c.value);
    }
}

// Both limits belong to the range. 0 and 1025 miss it by one and 2.5 is not whole, yet they share
// one message.
TEST(CommandLine, ACountOutsideItsRangeNamesTheOptionAndTheRange) {
    CountRange threads{1, 1024, "threads"};
    EXPECT_EQ(ReadCount("--threads", "1e3", threads), 1000u);
    for (std::string text : {"0", "1025", "2.5"}) {
        SCOPED_TRACE(text);
        try {
            ReadCount("--threads", text, threads);
            // Reached only when ReadCount returns; an exception of another type would escape the
            // handler and fail the test too.
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            EXPECT_EQ(std::string(e.what()), "--threads " + text + ": give a whole number of threads, 1 to 1024");
        }
    }
    // No count at all: said so, not printed as "--threads : give ..."
    for (const auto& [text, given] : {std::pair<std::string, std::string>{"", "an empty value"}, {"  ", "only blanks"}}) {
        SCOPED_TRACE("\"" + text + "\"");
        try {
            ReadCount("--threads", text, threads);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "--threads needs a count, and was given " + given + ": give a whole number of threads, 1 to 1024");
        }
    }
}

// An empty result means that no name is close enough to suggest. The swapped letters of --angel
// still count as close, though undoing them by single-letter changes takes two; --x would need
// four to become --rays.
TEST(CommandLine, ASlipOfTheKeyboardGetsTheNearestName) {
    std::vector<std::string> known{"--angle", "--azimuth", "--rays", "--threads", "--tables"};
    struct Case {
        std::string given, nearest;
    } cases[] = {
        {"--angel", "--angle"}, {"--ray", "--rays"}, {"--thread", "--threads"}, {"--table", "--tables"},
        {"--colour", ""},       {"--x", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(NearestName(c.given, known), c.nearest);
    }
}
