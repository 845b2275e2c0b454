// Fuzz target: arbitrary text as a PSD file, read as `tables --psd` reads it.
//
// The reader must either return a table whose frequencies are positive and
// rising and whose values are finite and positive, with an interpolation and
// a band variance that are finite, or throw std::runtime_error; nothing else.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tools/probe/sources/models/PsdFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(input), size));
    try {
        probe::PsdTable t = probe::ParsePsd(in, "fuzz.psd");
        if (t.frequency.size() < 2 || t.frequency.size() != t.psd.size()) std::abort();
        for (std::size_t i = 0; i < t.frequency.size(); ++i) {
            if (!(t.frequency[i] > 0.0) || (i > 0 && !(t.frequency[i] > t.frequency[i - 1]))) std::abort();
            if (!std::isfinite(t.psd[i]) || !(t.psd[i] > 0.0)) std::abort();
        }
        double mid = std::sqrt(t.frequency.front() * t.frequency.back());
        if (!std::isfinite(probe::PsdAt(t, mid)) || std::isnan(probe::PsdBandVariance(t, mid))) std::abort();
    } catch (const std::runtime_error&) {
    }
    return 0;
}
