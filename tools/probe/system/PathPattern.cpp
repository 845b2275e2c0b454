#include "tools/probe/system/PathPattern.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "tools/probe/system/Utf8Path.h"

namespace probe {

namespace {

// The length of the UTF-8 character that starts at `text[at]` (1 for a stray byte).
std::size_t CharacterLength(std::string_view text, std::size_t at) {
    unsigned char lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (at + length > text.size()) return 1;
    for (std::size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
    return length;
}

unsigned char Folded(unsigned char c, bool ignoreCase) {
    return ignoreCase && c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// The character at `at` as a number to compare ranges with: its bytes in order.
unsigned long CharacterValue(std::string_view text, std::size_t at, std::size_t length, bool ignoreCase) {
    unsigned long value = 0;
    for (std::size_t i = 0; i < length; ++i) value = value << 8 | Folded(static_cast<unsigned char>(text[at + i]), ignoreCase);
    return value;
}

// Where the set that opens at `pattern[open]` ends (its ']'), or npos when it is not closed.
std::size_t SetEnd(std::string_view pattern, std::size_t open) {
    std::size_t at = open + 1;
    if (at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^')) ++at;
    if (at < pattern.size() && pattern[at] == ']') ++at;  // a ']' first stands for itself
    for (; at < pattern.size(); at += CharacterLength(pattern, at))
        if (pattern[at] == ']') return at;
    return std::string_view::npos;
}

// Whether the character `c` is in the set pattern[open .. end].
bool InSet(std::string_view pattern, std::size_t open, std::size_t end, unsigned long c, bool ignoreCase) {
    std::size_t at = open + 1;
    bool negated = pattern[at] == '!' || pattern[at] == '^';
    if (negated) ++at;
    bool found = false;
    while (at < end) {
        std::size_t length = CharacterLength(pattern, at);
        unsigned long low = CharacterValue(pattern, at, length, ignoreCase), high = low;
        at += length;
        // A range a-z; a '-' first or last stands for itself
        if (at + 1 < end && pattern[at] == '-') {
            std::size_t highLength = CharacterLength(pattern, at + 1);
            high = CharacterValue(pattern, at + 1, highLength, ignoreCase);
            at += 1 + highLength;
        }
        found |= low <= c && c <= high;
    }
    return found != negated;
}

// How much of `pattern` from `p` the one character of `name` at `n` (of
// `length` bytes) matches: the length of its token, or 0 when it does not.
std::size_t MatchOne(std::string_view pattern, std::size_t p, std::string_view name, std::size_t n, std::size_t length,
                     bool ignoreCase) {
    if (pattern[p] == '?') return 1;
    if (pattern[p] == '[') {
        std::size_t end = SetEnd(pattern, p);
        if (end != std::string_view::npos)
            return InSet(pattern, p, end, CharacterValue(name, n, length, ignoreCase), ignoreCase) ? end + 1 - p : 0;
    }
    // A character that stands for itself
    std::size_t own = CharacterLength(pattern, p);
    return own == length && CharacterValue(pattern, p, own, ignoreCase) == CharacterValue(name, n, length, ignoreCase)
               ? own
               : 0;
}

// Every token but '*' matches one character, so on a mismatch only the last
// star need take one character more: time linear in the name per star, never exponential.
bool MatchWhole(std::string_view pattern, std::string_view name, bool ignoreCase) {
    const std::size_t none = std::string_view::npos;
    std::size_t p = 0, n = 0, afterStar = none, starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            while (p < pattern.size() && pattern[p] == '*') ++p;
            afterStar = p, starName = n;
            continue;
        }
        std::size_t length = CharacterLength(name, n);
        if (p < pattern.size())
            if (std::size_t token = MatchOne(pattern, p, name, n, length, ignoreCase)) {
                p += token, n += length;
                continue;
            }
        if (afterStar == none) return false;
        starName += CharacterLength(name, starName);
        p = afterStar, n = starName;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool IsSeparator(char c, const PatternRules& rules) { return c == '/' || (rules.backslashSeparates && c == '\\'); }

}  // namespace

bool HasPatternCharacters(std::string_view text) { return text.find_first_of("*?[") != std::string_view::npos; }

bool MatchesPattern(std::string_view pattern, std::string_view name, const PatternRules& rules) {
    // Hidden names only by a pattern that starts with a dot
    if (!name.empty() && name[0] == '.' && (pattern.empty() || pattern[0] != '.')) return false;
    return MatchWhole(pattern, name, rules.ignoreCase);
}

std::vector<std::string> ExpandPathPattern(const std::string& pattern, const PatternRules& rules) {
    // The parts between separators, each with the separators that follow it as typed
    struct Part {
        std::string text, separator;
    };
    std::vector<Part> parts;
    for (std::size_t at = 0; at < pattern.size();) {
        std::size_t end = at;
        while (end < pattern.size() && !IsSeparator(pattern[end], rules)) ++end;
        std::size_t next = end;
        while (next < pattern.size() && IsSeparator(pattern[next], rules)) ++next;
        parts.push_back({pattern.substr(at, end - at), pattern.substr(end, next - end)});
        at = next;
    }
    // Each part narrows the paths so far: as it stands, or matched against what each folder holds
    std::vector<std::string> paths{""};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Part& part = parts[i];
        bool last = i + 1 == parts.size();
        std::vector<std::string> next;
        for (const std::string& path : paths) {
            if (!HasPatternCharacters(part.text)) {
                next.push_back(path + part.text + part.separator);
                continue;
            }
            std::error_code error;
            std::filesystem::path folder = PathFromUtf8(path.empty() ? "." : path);
            for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
                std::u8string name8 = it->path().filename().u8string();
                std::string name(name8.begin(), name8.end());
                if (!MatchesPattern(part.text, name, rules)) continue;
                // A part followed by a separator names a folder
                if (!last || !part.separator.empty())
                    if (!it->is_directory(error)) {
                        error.clear();
                        continue;
                    }
                next.push_back(path + name + part.separator);
            }
        }
        paths = std::move(next);
    }
    // Parts taken as they stood may name nothing
    std::vector<std::string> found;
    for (const std::string& path : paths) {
        std::error_code error;
        if (pattern.empty() || !std::filesystem::exists(std::filesystem::symlink_status(PathFromUtf8(path), error)))
            continue;
        found.push_back(path);
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

}  // namespace probe
