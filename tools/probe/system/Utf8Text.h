// Utf8Text.h - text from files made valid UTF-8 before it is kept or shown.
//
// Records are JSON, which holds UTF-8 alone; a byte from a file that is not
// part of a UTF-8 character is replaced by U+FFFD, so that a record can
// always be written and says where its text was damaged.
#pragma once

#include <string>
#include <string_view>

namespace probe {

// `text` with each byte that does not belong to a well-formed UTF-8 character
// (overlong forms, surrogates and code points past U+10FFFF included) replaced
// by U+FFFD; `replaced`, if given, is set to whether any was.
inline std::string ValidUtf8(std::string_view text, bool* replaced = nullptr) {
    std::string out;
    out.reserve(text.size());
    bool any = false;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool good = length > 0 && i + length <= text.size();
        unsigned long code = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        for (std::size_t k = 1; good && k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            good = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        static const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
        good = good && code >= least[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        if (good) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            any = true;
            ++i;
        }
    }
    if (replaced) *replaced = any;
    return out;
}

}  // namespace probe
