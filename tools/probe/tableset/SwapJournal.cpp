/*
 * Turns swap entries into journal text and back, both ways keyed to the paths that OwnedFiles
 * returns. Reading goes from a size-capped load to a line-by-line parse that throws at the first
 * fault, so a caller gets the whole list of entries or none of it. A journal that lists fewer
 * files, or lists them in another order, still parses; what that means for the set is for the
 * caller to decide.
 */
#include "tools/probe/tableset/SwapJournal.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "tools/probe/system/InputFile.h"
#include "tools/probe/tableset/DensityCsv.h"
#include "tools/probe/tableset/TableSetWriter.h"

namespace probe {

// The bins come first, then the densities, and the record last, so by the time a swap in this
// order reaches the record the other files have had their turn. Taking filename() drops whatever
// folder the path helpers put in front, which keeps each item relative.
std::vector<fs::path> OwnedFiles() {
    std::vector<fs::path> owned;
    for (int k = 0; k < BinCount; ++k) owned.push_back(fs::path("KTZ") / BinFilePath("", k).filename());
    for (int k = 0; k < BinCount; ++k) owned.push_back(fs::path(SourceFolder) / SourceDensityPath("", k).filename());
    owned.push_back(TableSetRecord);
    return owned;
}

// Entries go out in the order given and unchecked. generic_string() writes forward slashes on
// every platform, the form ParseJournal compares with.
std::string JournalText(const std::vector<JournalEntry>& entries) {
    std::string text = std::string(JournalHeader) + "\n";
    for (const JournalEntry& e : entries)
        text += "replace " + e.item.generic_string() + " old " + e.oldSha + " new " + e.newSha + "\n";
    return text;
}

namespace {

// Upper-case digits are refused, so one hash has one spelling and plain string comparison is
// enough.
bool IsHashOrNone(const std::string& word) {
    if (word == "none") return true;
    return word.size() == 64 &&
           std::all_of(word.begin(), word.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The words of `line` split at single spaces; false if any is empty (two spaces, a leading or trailing one).
bool SplitWords(const std::string& line, std::vector<std::string>* words) {
    words->clear();
    std::size_t start = 0;
    for (;;) {
        // For "a b" the first pass finds the space at 1, takes "a" and sets start to 2; the second
        // finds none and takes "b" to the end. After a trailing space start equals the line's
        // size, where substr is still valid and gives the empty word that is refused.
        std::size_t space = line.find(' ', start);
        std::string word = line.substr(start, space == std::string::npos ? std::string::npos : space - start);
        if (word.empty()) return false;
        words->push_back(word);
        if (space == std::string::npos) return true;
        start = space + 1;
    }
}

}  // namespace

std::vector<JournalEntry> ParseJournal(const std::string& text, const std::string& name) {
    // Builds the exception without throwing it, so each throw stays visible where the check is
    // made.
    auto refuse = [&](std::size_t line, const std::string& why) {
        return std::runtime_error(name + ": line " + std::to_string(line) + " " + why +
                                  "; it is not a journal this tool writes");
    };
    if (text.size() > MaxJournalBytes)
        throw std::runtime_error(name + " holds more than " + std::to_string(MaxJournalBytes) +
                                 " bytes, far more than any journal this tool writes; it is not one");
    const std::vector<fs::path> owned = OwnedFiles();
    std::vector<JournalEntry> entries;
    std::vector<std::string> words;
    std::size_t start = 0, lineNumber = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // lineNumber counts only the complete lines so far, hence the + 1. JournalText ends every
        // line with a newline, so a last line without one was not fully written.
        if (end == std::string::npos) throw refuse(lineNumber + 1, "has no line end (the journal is cut short)");
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (lineNumber == 1) {
            if (line != JournalHeader) throw refuse(1, "is not the header \"" + std::string(JournalHeader) + "\"");
            continue;
        }
        if (entries.size() == owned.size()) throw refuse(lineNumber, "is one more than the files the tool writes");
        if (!SplitWords(line, &words) || words.size() != 6 || words[0] != "replace" || words[2] != "old" ||
            words[4] != "new")
            throw refuse(lineNumber, "is not \"replace FILE old SHA256 new SHA256\"");
        auto known = std::find_if(owned.begin(), owned.end(), [&](const fs::path& p) { return p.generic_string() == words[1]; });
        if (known == owned.end()) throw refuse(lineNumber, "names a file the tool does not write");
        for (const JournalEntry& e : entries)
            if (e.item == *known) throw refuse(lineNumber, "names " + words[1] + " a second time");
        if (!IsHashOrNone(words[3]) || !IsHashOrNone(words[5]))
            throw refuse(lineNumber, "has a hash that is neither 64 hex digits nor \"none\"");
        entries.push_back({*known, words[3], words[5]});
    }
    // Only empty text gets here with no line counted; a header alone passes and gives an empty
    // list.
    if (lineNumber == 0) throw refuse(1, "is missing (the journal is empty)");
    return entries;
}

std::vector<JournalEntry> ReadJournal(const fs::path& stage) {
    fs::path path = stage / JournalName;
    // A regular file: a pipe left in its place would block the reader (what to give is no question here)
    if (InputFileProblem problem = FindInputFileProblem(path))
        throw std::runtime_error(path.string() + " " + problem.what);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path.string() + " cannot be read");
    // One byte past the limit is enough to tell a journal that is too large
    std::string text(MaxJournalBytes + 1, '\0');
    // A file shorter than the buffer sets the stream's fail state, which is expected here, so the
    // length comes from gcount(). A 70000-byte file is read as 65537 bytes, one over the limit,
    // and ParseJournal refuses it.
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return ParseJournal(text, path.string());
}

}  // namespace probe
