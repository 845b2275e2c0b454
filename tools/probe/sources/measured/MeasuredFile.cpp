/*
 * Turns oddities in a measured file into warnings or errors, and tells the two layouts apart by
 * one line. KeptText and Underflows::Warn append to the file's warnings and let reading go on,
 * while RefuseConflictingDuplicates throws ParseError at the first conflict. RecogniseLayout
 * reports an unknown layout as an empty string, leaving the refusal to its caller.
 */
#include "tools/probe/sources/measured/MeasuredFile.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "tools/probe/system/SortInPieces.h"
#include "tools/probe/system/Utf8Text.h"

namespace probe {

// Call once, after the last Note: count is not reset, so a second call would add the warning
// again.
void Underflows::Warn(MeasuredFile* file) const {
    if (count == 0) return;
    file->warnings.push_back(ValidUtf8(file->path) + ":" + std::to_string(firstLine) + ": " +
                             (count == 1 ? std::string("a value is") : std::to_string(count) + " values, the first here, are") +
                             " below the smallest number a double holds (about 1e-308), read as 0");
}

std::string KeptText(std::string_view text, MeasuredFile* file, int line, const std::string& what) {
    bool replaced = false;
    std::string kept = ValidUtf8(text, &replaced);
    // One warning per text, however many bytes were replaced.
    if (replaced)
        file->warnings.push_back(ValidUtf8(file->path) + ":" + std::to_string(line) + ": " + what +
                                 " is not UTF-8 text; each byte that is not is kept as U+FFFD");
    return kept;
}

const char* ValueKindName(ValueKind kind) { return kind == ValueKind::Dsf ? "DSF" : "BSDF"; }

// Points leave ordered by theta, then phi, not in file order. Angles are compared exactly, so phi
// 0 and phi 360 stay two directions.
void RefuseConflictingDuplicates(Measurement* m, const std::string& path) {
    // Sort by direction, then by line, so that each repeat follows its first line (a merge sort,
    // which on measured files took half the time of a quicksort, for the same order)
    std::vector<MeasuredPoint>& points = m->points;
    SortInPieces(&points, [](const MeasuredPoint& a, const MeasuredPoint& b) {
        if (a.thetaDeg != b.thetaDeg) return a.thetaDeg < b.thetaDeg;
        if (a.phiDeg != b.phiDeg) return a.phiDeg < b.phiDeg;
        return a.line < b.line;
    }, "the reading of " + path + " was stopped");
    std::size_t kept = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (kept > 0 && points[kept - 1].thetaDeg == points[i].thetaDeg && points[kept - 1].phiDeg == points[i].phiDeg) {
            if (points[kept - 1].value != points[i].value)
                throw ParseError(path, points[i].line,
                                 "repeats the direction of line " + std::to_string(points[kept - 1].line) +
                                     " with a different value: remove one of the two");
            continue;
        }
        // kept never exceeds i, so compacting in place overwrites no unread point.
        points[kept++] = points[i];
    }
    points.resize(kept);
}

std::string RecogniseLayout(std::string_view first) {
    first = TrimBlanks(first);
    if (!first.empty() && first.front() == '#') return "goniophotometer text";
    std::size_t n = 0;
    // The casts matter: isupper and isdigit are undefined for negative char values, which
    // non-ASCII bytes can be.
    while (n < first.size() && (std::isupper(static_cast<unsigned char>(first[n])) ||
                                std::isdigit(static_cast<unsigned char>(first[n])) || first[n] == '_'))
        ++n;
    // The word must end at a blank or the line's end: "VARS" passes, "Vars" stops at n = 1 and
    // fails.
    if (n > 0 && std::isupper(static_cast<unsigned char>(first[0])) && (n == first.size() || first[n] == ' ' || first[n] == '\t'))
        return "angle table";
    return std::string();
}

}  // namespace probe
