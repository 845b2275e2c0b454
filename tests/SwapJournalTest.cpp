// The journal of a swap, read back by the next tables and by check: what the
// writer writes is read as it was, and hostile text is refused naming the line.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tools/probe/tableset/SwapJournal.h"

using namespace probe;

namespace {

const std::string Hash(64, 'c');
const std::string Line = "replace KTZ/MVT93627101.bin old none new " + Hash + "\n";
const std::string Header = std::string(JournalHeader) + "\n";

}  // namespace

TEST(SwapJournal, WhatTheWriterWritesIsReadAsItWas) {
    std::vector<JournalEntry> entries;
    for (const fs::path& item : OwnedFiles()) entries.push_back({item, Hash, "none"});
    entries.front().oldSha = "none";
    std::vector<JournalEntry> read = ParseJournal(JournalText(entries), "journal.txt");
    ASSERT_EQ(read.size(), entries.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].item, entries[i].item);
        EXPECT_EQ(read[i].oldSha, entries[i].oldSha);
        EXPECT_EQ(read[i].newSha, entries[i].newSha);
    }
}

TEST(SwapJournal, HostileTextIsRefusedNamingTheLine) {
    struct Case {
        std::string text, says;
    } cases[] = {
        {"", "line 1 is missing"},
        {"scatter-probe swap journal 2\n", "line 1 is not the header"},
        {Header + Line.substr(0, 30), "line 2 has no line end"},
        {Header + "replace KTZ/MVT93627101.bin  old none new none\n", "line 2 is not \"replace"},
        {Header + "replace ../../etc/passwd old none new none\n", "line 2 names a file the tool does not write"},
        {Header + "replace KTZ/../KTZ/MVT93627101.bin old none new none\n", "names a file the tool does not write"},
        {Header + "replace /KTZ/MVT93627101.bin old none new none\n", "names a file the tool does not write"},
        {Header + Line + Line, "line 3 names KTZ/MVT93627101.bin a second time"},
        {Header + "replace KTZ/MVT93627101.bin old none new " + Hash + "0\n", "line 2 has a hash"},
        {Header + "replace KTZ/MVT93627101.bin old none new " + std::string(64, 'C') + "\n", "line 2 has a hash"},
        {Header + "replace table-set.json old none new none\r\n", "line 2 has a hash"},
        {Header + "replace table-set.json old none new none extra\n", "line 2 is not \"replace"},
        {Header + std::string("replace table-set.json\0 old none new none\n", 42), "names a file the tool does not write"},
        {Header + std::string(MaxJournalBytes, '\n'), "more than the"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("journal text: " + c.text.substr(0, 200));
        try {
            ParseJournal(c.text, "stage/journal.txt");
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            std::string said = e.what();
            EXPECT_EQ(said.rfind("stage/journal.txt", 0), 0u) << said;
            EXPECT_NE(said.find(c.says), std::string::npos) << said;
        }
    }
    // More lines than owned files, each one well formed, are refused too
    std::string tooMany = Header;
    for (const fs::path& item : OwnedFiles()) tooMany += "replace " + item.generic_string() + " old none new none\n";
    EXPECT_THROW(ParseJournal(tooMany + Line, "journal.txt"), std::runtime_error);
}
