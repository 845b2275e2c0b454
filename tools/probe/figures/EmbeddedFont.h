// EmbeddedFont.h - the TrueType font the figures' text is drawn in (DejaVu
// Sans, from Debian's fonts-dejavu-core), built into the tool.
#pragma once

#include <cstddef>

namespace probe {

struct FontBytes {
    const unsigned char* data;
    std::size_t size;
};

// The whole font file, valid for the life of the program.
FontBytes EmbeddedFont();

}  // namespace probe
