// The journal of a swap, read back by the next tables and by check: what the
// writer writes is read as it was, and hostile text is refused naming the line.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "tests/support/TestFolder.h"
#include "tools/probe/tableset/SwapJournal.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace probe;

namespace {

// Checks the journal text in both directions and then as a file on disk. Entries turned into text
// by JournalText must come back unchanged from ParseJournal, while damaged text must throw a
// runtime_error. ReadJournal is given a folder and must refuse an oversized journal or a pipe. The
// constants here form one valid journal, which most refusal cases extend or damage.
const std::string Hash(64, 'c');
const std::string Line = "replace KTZ/MVT93627101.bin old none new " + Hash + "\n";
const std::string Header = std::string(JournalHeader) + "\n";

}  // namespace

TEST(SwapJournal, WhatTheWriterWritesIsReadAsItWas) {
    std::vector<JournalEntry> entries;
    for (const fs::path& item : OwnedFiles()) entries.push_back({item, Hash, "none"});
    // The other entries keep a hash as their old value, so both forms of that field make the round
    // trip.
    entries.front().oldSha = "none";
    std::vector<JournalEntry> read = ParseJournal(JournalText(entries), "journal.txt");
    // Stops the test on a mismatch, because the loop indexes both vectors by the same i.
    ASSERT_EQ(read.size(), entries.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].item, entries[i].item);
        EXPECT_EQ(read[i].oldSha, entries[i].oldSha);
        EXPECT_EQ(read[i].newSha, entries[i].newSha);
    }
}

TEST(SwapJournal, HostileTextIsRefusedNamingTheLine) {
    // Cutting Line to 30 characters ends it inside " old", before its newline. The case with a
    // zero byte passes its length, 42, because a string built from the bare literal would stop at
    // that byte.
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
        {Header + std::string(MaxJournalBytes, '\n'), "holds more than 65536 bytes"},
    };
    for (const Case& c : cases) {
        // Cut to 200 characters, as the last case is over 65536 bytes long.
        SCOPED_TRACE("journal text: " + c.text.substr(0, 200));
        try {
            ParseJournal(c.text, "stage/journal.txt");
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            std::string said = e.what();
            // rfind from position 0 can only match at the start, so the message must begin with
            // the name passed in.
            EXPECT_EQ(said.rfind("stage/journal.txt", 0), 0u) << said;
            EXPECT_NE(said.find(c.says), std::string::npos) << said;
        }
    }
    // More lines than owned files, each one well formed, are refused too
    std::string tooMany = Header;
    for (const fs::path& item : OwnedFiles()) tooMany += "replace " + item.generic_string() + " old none new none\n";
    // Line repeats a file already listed, so either rule may refuse it; only the exception type is
    // checked.
    EXPECT_THROW(ParseJournal(tooMany + Line, "journal.txt"), std::runtime_error);
}

TEST(SwapJournal, OnlyARegularFileWithinTheBoundIsRead) {
    fs::path stage = fixture::TestFolder("journal-");
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // ReadJournal runs.
    std::ofstream(stage / JournalName, std::ios::binary) << Header << std::string(MaxJournalBytes, 'x') << "\n";
    try {
        ReadJournal(stage);
        ADD_FAILURE() << "a journal over the bound was read";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("holds more than 65536 bytes"), std::string::npos) << e.what();
    }
    std::ofstream(stage / JournalName, std::ios::binary | std::ios::trunc) << Header << Line;
    EXPECT_EQ(ReadJournal(stage).size(), 1u);
#ifndef _WIN32
    // A pipe in its place would block a reader that opened it
    fs::remove(stage / JournalName);
    // mkfifo fails if the name exists, hence the removal first. Without a pipe the read below
    // would test something else, so a failure here ends the test.
    ASSERT_EQ(mkfifo((stage / JournalName).c_str(), 0600), 0);
    try {
        ReadJournal(stage);
        ADD_FAILURE() << "a pipe was read as a journal";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
    }
#endif
}
