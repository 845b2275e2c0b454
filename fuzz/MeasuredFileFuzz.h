// MeasuredFileFuzz.h - what both measured-file fuzz targets do with an input:
// parse it, and where it parses, triangulate its points onto the offset grid.
// A parser may refuse an input only with std::runtime_error; anything else,
// a crash, a hang or a sanitizer report, is a finding.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "tools/probe/sources/measured/Triangulation.h"
#include "tools/probe/sources/measured/MeasuredFile.h"

namespace fuzzing {

template <typename Parse>
int RunMeasuredParser(const std::uint8_t* input, std::size_t size, Parse parse) {
    // The first byte chooses the options, the rest is the file
    if (size < 1) return 0;
    probe::ParseOptions options;
    options.degrees = (input[0] & 1) != 0;
    if (input[0] & 2) options.units = probe::ValueKind::Dsf;
    if (input[0] & 4) options.column = "Y";
    if (input[0] & 8) options.wavelengthUm = 0.55;  // spectral files: between or beyond their wavelengths
    if (input[0] & 16) options.relative = true;
    std::istringstream in(std::string(reinterpret_cast<const char*>(input + 1), size - 1));
    probe::MeasuredFile file;
    try {
        file = parse(in, "fuzz-input", options);
    } catch (const std::runtime_error&) {
        return 0;
    }
    // Points as offsets somewhere in and around the window
    std::vector<probe::PlanePoint> points;
    for (const probe::Measurement& m : file.measurements)
        for (const probe::MeasuredPoint& p : m.points)
            points.push_back({std::fmod(p.thetaDeg, 1.0) * 0.04 - 0.02, std::fmod(p.phiDeg, 1.0) * 0.04 - 0.02, p.value});
    probe::ResampleOntoGrid(points);
    return 0;
}

}  // namespace fuzzing
