// File-name patterns as a Unix shell expands them, which the tool does itself
// on Windows: the matcher over one name, and the expansion over a folder tree.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TestFolder.h"
#include "tools/probe/system/PathPattern.h"

using namespace probe;

// Each row pairs one pattern with one name and the expected answer. A leading dot is matched only
// by a dot in the pattern, so "*.txt" passes over ".hidden.txt". The two bytes C3 A9 count as one
// character, both for "?" and inside brackets. A "]" straight after "[" or "[!" belongs to the
// set, and a "[" that is never closed stands for itself.
TEST(PathPattern, NamesMatchAsAShellMatchesThem) {
    struct Case {
        std::string pattern, name;
        bool matches;
        // Rows that leave this out are matched with case respected.
        bool ignoreCase = false;
    } cases[] = {
        {"*.txt", "scan.txt", true},        {"*.txt", "scan.csv", false},       {"*", "", true},
        {"*.txt", ".hidden.txt", false},    {".*", ".hidden", true},            {"?", "a", true},
        {"?", "", false},                   {"?", "ab", false},                 {"s??n", "scan", true},
        {"?.txt", "\xC3\xA9.txt", true},    {"[abc]x", "bx", true},             {"[abc]x", "dx", false},
        {"[a-c]x", "bx", true},             {"[!a-c]x", "bx", false},           {"[^a-c]x", "dx", true},
        {"[]]", "]", true},                 {"[!]]", "a", true},                {"[a-]", "-", true},
        {"[", "[", true},                   {"scan[1", "scan[1", true},         {"*a*b*c", "xaybzc", true},
        {"*a*b*c", "xaybz", false},         {"**", "anything", true},           {"theta*-bsdf.txt", "theta20-bsdf.txt", true},
        {"*.TXT", "scan.txt", false},       {"*.TXT", "scan.txt", true, true},  {"[A-C]x", "bx", true, true},
        {"[\xC3\xA9]", "\xC3\xA9", true},   {"[a-z]", "\xC3\xA9", false},
        // Many stars against a long name that fails at its end: answered at once, not after 60^9 tries
        {"*a*a*a*a*a*a*a*a*a*b", std::string(60, 'a'), false},
        {"*a*a*a*a*a*a*a*a*a*b", std::string(60, 'a') + "b", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("pattern \"" + c.pattern + "\", name \"" + c.name + "\"" + (c.ignoreCase ? ", any case" : ""));
        PatternRules rules;
        rules.ignoreCase = c.ignoreCase;
        EXPECT_EQ(MatchesPattern(c.pattern, c.name, rules), c.matches);
    }
}

// The whole list is compared, so a wrong order fails as surely as a missing or extra path.
TEST(PathPattern, APatternExpandsToTheExistingPathsSortedByName) {
    std::filesystem::path dir = fixture::TestFolder("pattern-");
    for (const char* file : {"meas/b.txt", "meas/a.txt", "meas/c.csv", "meas/.hidden.txt", "meas/sub/d.txt",
                             "more/e.txt", "more/sub/f.txt"}) {
        // An output stream does not create folders, so the parents must exist first; a folder
        // already made for an earlier file is no error.
        std::filesystem::create_directories((dir / file).parent_path());
        std::ofstream(dir / file) << "x";
    }
    std::string root = dir.string() + "/";
    struct Case {
        std::string pattern;
        // Empty where nothing matches, including a folder that does not exist; the pattern itself
        // is not handed back.
        std::vector<std::string> paths;
        bool backslash = false;
    } cases[] = {
        {"meas/*.txt", {"meas/a.txt", "meas/b.txt"}},
        {"meas/?.*", {"meas/a.txt", "meas/b.txt", "meas/c.csv"}},
        {"meas/[ac].*", {"meas/a.txt", "meas/c.csv"}},
        {"m*/sub/*.txt", {"meas/sub/d.txt", "more/sub/f.txt"}},
        {"m*/*", {"meas/a.txt", "meas/b.txt", "meas/c.csv", "meas/sub", "more/e.txt", "more/sub"}},
        {"*/", {"meas/", "more/"}},
        {"meas\\*.txt", {"meas\\a.txt", "meas\\b.txt"}, true},
        {"meas//*.csv", {"meas//c.csv"}},
        {"meas/*.dat", {}},
        {"none/*.txt", {}},
        {"m*/missing.txt", {}},
    };
    for (const Case& c : cases) {
        // A backslash separates only on Windows
        if (c.backslash && !ToolExpandsPatterns) continue;
        SCOPED_TRACE(c.pattern);
        PatternRules rules;
        rules.backslashSeparates = c.backslash;
        // Set outright, so that the expected lists do not rest on the default.
        rules.ignoreCase = false;
        std::vector<std::string> expected;
        for (const std::string& p : c.paths) expected.push_back(root + p);
        EXPECT_EQ(ExpandPathPattern(root + c.pattern, rules), expected);
    }
}
