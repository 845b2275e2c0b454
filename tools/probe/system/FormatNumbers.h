// FormatNumbers.h - numbers put into a line of text by a printf format.
//
// Every message, table and page of the tool formats its figures through
// this one helper. A line holds at most FormattedBytes - 1 characters; the
// formats it is given print a few numbers in fixed widths, far below that.
#pragma once

#include <cstdio>
#include <string>

namespace probe {

constexpr int FormattedBytes = 320;

// `format` applied to up to four numbers; unused ones are ignored.
inline std::string FormatNumbers(const char* format, double a, double b = 0.0, double c = 0.0, double d = 0.0) {
    char text[FormattedBytes];
    std::snprintf(text, sizeof text, format, a, b, c, d);
    return text;
}

}  // namespace probe
