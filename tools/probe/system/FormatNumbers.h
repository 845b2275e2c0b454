// FormatNumbers.h - numbers put into a line of text by a printf format.
//
// Every message, table and page of the tool formats its figures through
// this one helper. A line holds at most FormattedBytes - 1 characters; the
// formats it is given print a few numbers in fixed widths, far below that.
//
// A number that prints as zero prints without a sign: -0.00000 (rounding
// noise, or a negative zero) and the "+" a "%+" format asks for are both
// dropped, so that a zero never reads as a tiny value of one sign. A width
// pads it as it pads any other number, so columns stay aligned.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

namespace probe {

constexpr int FormattedBytes = 320;

namespace format_numbers_detail {

// Whether a printed number is zero: digits, all of them 0, before any exponent.
inline bool PrintsAsZero(const char* text) {
    bool digit = false;
    for (const char* c = text; *c && *c != 'e' && *c != 'E'; ++c) {
        if (*c >= '1' && *c <= '9') return false;
        digit = digit || *c == '0';
    }
    return digit;
}

}  // namespace format_numbers_detail

// `format` applied to up to four numbers; unused ones are ignored. The
// conversions are those of printf for a double (f, e, g, a in either case),
// with flags, width and precision written out (no "*").
inline std::string FormatNumbers(const char* format, double a, double b = 0.0, double c = 0.0, double d = 0.0) {
    const double values[4] = {a, b, c, d};
    int next = 0;
    std::string text;
    for (const char* at = format; *at;) {
        if (*at != '%') {
            text += *at++;
            continue;
        }
        if (at[1] == '%') {
            text += '%', at += 2;
            continue;
        }
        // One conversion: its flags, width, precision and letter
        const char* start = at++;
        while (*at && std::strchr("-+ #0", *at)) ++at;
        while (*at && std::strchr("0123456789.lL", *at)) ++at;
        if (*at) ++at;
        std::string conversion(start, at);
        double value = next < 4 ? values[next++] : 0.0;
        char piece[FormattedBytes];
        std::snprintf(piece, sizeof piece, conversion.c_str(), value);
        if (format_numbers_detail::PrintsAsZero(piece)) {
            std::string unsigned_conversion;
            for (char ch : conversion)
                if (ch != '+') unsigned_conversion += ch;
            std::snprintf(piece, sizeof piece, unsigned_conversion.c_str(), 0.0);
        }
        text += piece;
    }
    if (text.size() >= static_cast<std::size_t>(FormattedBytes)) text.resize(FormattedBytes - 1);
    return text;
}

}  // namespace probe
