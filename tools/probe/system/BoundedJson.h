// BoundedJson.h - JSON read from outside files within bounds: at most a
// number of bytes, nested at most a number of levels deep (a parser or
// printer of deeper JSON could exhaust the stack; deeper nesting is refused
// as it is met, so no deeper value is ever built), with messages that name
// the file, its line and column, and what to do.
#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace probe {

struct JsonBounds {
    std::size_t maxBytes;
    int maxDepth;      // the top value is at depth 0
    std::string noun;  // what such a file is, in messages: "a record"
    std::string fix;  // what to do, ending each message: "remake the set with `tables`"
};

// Parse `text` (from the file `name`) into *root; returns "" or the message of what is wrong.
std::string ParseBoundedJson(const std::string& text, const std::string& name, const JsonBounds& bounds,
                             nlohmann::json* root);

// At most maxBytes + 1 bytes of `path`, enough to know that a longer file is too long.
std::string ReadBoundedText(const std::filesystem::path& path, std::size_t maxBytes);

// The line and column of a byte offset, "3:14", for a message a person can follow.
std::string TextPosition(const std::string& text, std::size_t offset);

}  // namespace probe
