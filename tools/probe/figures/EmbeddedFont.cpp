// EmbeddedFont.cpp - the font file's bytes, assembled into the tool.
//
// The assembler's .incbin copies the file named by PROBE_FONT_FILE (set by
// the build) into read-only data, so that the tool reads no font at run
// time, on Linux and Windows alike, and the build spends no time turning
// three quarters of a megabyte into C++ source.
#include "tools/probe/figures/EmbeddedFont.h"

#define PROBE_STRINGIFY_(x) #x
#define PROBE_STRINGIFY(x) PROBE_STRINGIFY_(x)

#ifdef _WIN32
#define PROBE_RODATA ".section .rdata,\"dr\"\n"
#define PROBE_HIDE(name) ""
#else
#define PROBE_RODATA ".section .rodata\n"
#define PROBE_HIDE(name) ".hidden " name "\n"
#endif

asm(PROBE_RODATA
    ".balign 16\n"
    ".globl probe_font_begin\n" PROBE_HIDE("probe_font_begin")
    ".globl probe_font_end\n" PROBE_HIDE("probe_font_end")
    "probe_font_begin:\n"
    ".incbin \"" PROBE_STRINGIFY(PROBE_FONT_FILE) "\"\n"
    "probe_font_end:\n"
    ".byte 0\n"
    ".text\n");

extern "C" const unsigned char probe_font_begin[];
extern "C" const unsigned char probe_font_end[];

namespace probe {

FontBytes EmbeddedFont() {
    return {probe_font_begin, static_cast<std::size_t>(probe_font_end - probe_font_begin)};
}

}  // namespace probe
