/*
 * Reads at most one byte past a file's limit and parses text into a JSON value, checking the
 * length before the parse and the depth during it. Each refusal comes back as a message; *root is
 * reset to null if the parse had begun and left as it was if the text was too long. TextPosition
 * turns the parser's byte count into the place the message names.
 */
#include "tools/probe/system/BoundedJson.h"

#include <algorithm>
#include <fstream>

namespace probe {

namespace {

// Derives from no exception class, so the handlers for JSON errors cannot take it for one.
struct TooDeep {};

}  // namespace

// Columns count bytes, from 1. In "a\nbc", offset 3 has one newline before it, at 1, so the column
// is 3 - 1 - 1 = 1 and the result "2:2".
std::string TextPosition(const std::string& text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::size_t line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
    std::size_t lineStart = text.rfind('\n', offset == 0 ? 0 : offset - 1);
    std::size_t column = lineStart == std::string::npos ? offset : offset - lineStart - 1;
    return std::to_string(line) + ":" + std::to_string(column + 1);
}

std::string ParseBoundedJson(const std::string& text, const std::string& name, const JsonBounds& bounds,
                             nlohmann::json* root) {
    using nlohmann::json;
    if (text.size() > bounds.maxBytes)
        return name + ": longer than the " +
               (bounds.maxBytes >= (std::size_t(1) << 20) ? std::to_string(bounds.maxBytes >> 20) + " MB"
                                                          : std::to_string(bounds.maxBytes) + " bytes") +
               " " + bounds.noun + " may have; " + bounds.fix;
    try {
        int most = bounds.maxDepth;
        *root = json::parse(text, [most](int depth, json::parse_event_t, json&) {
            // With maxDepth 2, [1] passes (depths 0 and 1), but [[1]] is refused at the 1, which
            // lies at depth 2.
            if (depth >= most) throw TooDeep{};
            return true;
        });
    } catch (const TooDeep&) {
        *root = json();
        return name + ": nested more than " + std::to_string(bounds.maxDepth) + " deep, which no " + bounds.noun.substr(bounds.noun.find(' ') + 1) + " is; " +
               bounds.fix;
    } catch (const json::parse_error& e) {
        *root = json();
        std::string what = e.what();
        std::size_t cut = what.find("syntax error");
        // The parser counts bytes from 1, hence the - 1, and 0 must not wrap round. The library's
        // own prefix is cut off, as the position is already given.
        return name + ":" + TextPosition(text, e.byte == 0 ? 0 : e.byte - 1) + ": not JSON (" +
               (cut == std::string::npos ? what : what.substr(cut)) + "); " + bounds.fix;
    } catch (const json::exception& e) {
        // A number too large for a double, and the like: JSON, but not one this reader can hold
        *root = json();
        return name + ": unreadable (" + e.what() + "); " + bounds.fix;
    }
    return "";
}

std::string ReadBoundedText(const std::filesystem::path& path, std::size_t maxBytes) {
    std::ifstream in(path, std::ios::binary);
    std::string text(maxBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

}  // namespace probe
