// PathPattern.h - file-name patterns expanded as a Unix shell expands them.
//
// A Unix shell expands `meas/*.txt` before the tool starts; Windows' command
// line hands the pattern on as typed, so there the tool expands it itself
// (ToolExpandsPatterns), with the same rules, for `--measured` of `tables` and
// `fit`. In
// each part of a path between separators:
//   *      any run of characters, none included
//   ?      any one character (a UTF-8 sequence counts as one)
//   [...]  one character of the set: letters, ranges a-z, ] first stands
//          for itself, and [!...] or [^...] one character not in the set;
//          a '[' with no closing ']' stands for itself
// A name starting with '.' is matched only by a part starting with '.', as
// hidden files are. Parts without a pattern character are taken as they
// stand. The matches are sorted by name (bytewise, so the same on every
// system); a pattern that matches nothing is the caller's error to report.
//
// Only text that names no existing path is a pattern: on Windows a file
// named `scan[1].txt` is that file, and on Linux nothing is expanded at all,
// so a literal '*' in a file name, passed quoted, stays the name it is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace probe {

#ifdef _WIN32
constexpr bool ToolExpandsPatterns = true;
#else
constexpr bool ToolExpandsPatterns = false;
#endif

struct PatternRules {
    bool backslashSeparates = ToolExpandsPatterns;  // '\' separates parts, as '/' does (Windows)
    bool ignoreCase = ToolExpandsPatterns;          // ASCII letters match either case, as Windows' names do
};

// Whether `text` holds a pattern character: '*', '?' or '['.
bool HasPatternCharacters(std::string_view text);

// Whether one part of a path, `name`, matches the pattern part `pattern`.
bool MatchesPattern(std::string_view pattern, std::string_view name, const PatternRules& rules = {});

// The existing paths that `pattern` (UTF-8) matches, spelt as typed with each
// matched part replaced by the name found, sorted; empty when none matches.
std::vector<std::string> ExpandPathPattern(const std::string& pattern, const PatternRules& rules = {});

}  // namespace probe
