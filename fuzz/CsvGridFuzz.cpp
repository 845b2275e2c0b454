// Fuzz target: arbitrary text for one CSV grid, read as `tables --csv` reads it.
//
// Input: byte 0 picks how the rest is read (bit 0 clear: the rest is the whole
// file; bit 0 set: the rest is one row, repeated on 128 lines, so that short
// inputs reach the end of a full grid). The reader must either return a grid
// of finite non-negative values or throw std::runtime_error; nothing else.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tools/probe/tableset/DensityCsv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size < 1) return 0;
    std::string rest(reinterpret_cast<const char*>(input + 1), size - 1);
    std::string text;
    if (input[0] & 1) {
        for (int row = 0; row < probe::Grid; ++row) text += rest + "\n";
    } else {
        text = rest;
    }
    std::istringstream in(text);
    try {
        probe::Density density = probe::ParseDensityCsv(in, "fuzz.csv");
        for (double v : density.values)
            if (!std::isfinite(v) || v < 0.0) std::abort();
    } catch (const std::runtime_error&) {
    }
    return 0;
}
