// Utf8Path.h - the tool's text names files in UTF-8, on every platform.
//
// Every path the tool is given (its command line, its own location, the
// files named in its inputs) and every path it prints is UTF-8 text; a
// std::filesystem::path holds the file system's own form. Text becomes a path
// only through PathFromUtf8: on Windows the standard library would read plain
// narrow text byte by byte in the C runtime's "C" locale, so that a folder
// named in Cyrillic or CJK letters would name a different, absent file. The
// way back, path::string(), gives UTF-8 there already (and the bytes as they
// stand natively), so it needs no helper.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace probe {

// The path named by UTF-8 `text`: the same bytes natively, UTF-16 on Windows.
inline std::filesystem::path PathFromUtf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace probe
