// MeasuredFile.h - measured scatter points as the two file readers hand them on,
// and the checks both readers share.
//
// A measured file holds one or more measurements, each at one incident
// direction (theta_i, phi_i), each a list of points: a scattered direction
// (theta_s, phi_s) and one value, a BSDF or a DSF (BSDF times the cosine).
// Angles are in degrees here, whatever the file used, with the conventions of
// Geometry.h. Every point keeps its line so that later checks can name it.
//
// Lines are read through LineReader (system/LineReader.h); no count read from
// a file is used to allocate anything: counts are only compared with what was read.
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/probe/system/LineReader.h"

namespace probe {

enum class ValueKind { Bsdf, Dsf };
const char* ValueKindName(ValueKind kind);

struct MeasuredPoint {
    double thetaDeg, phiDeg, value;
    int line;
};

struct Measurement {
    double thetaDeg = 0.0, phiDeg = 0.0;  // incident direction, towards the source
    int line = 0;                         // where it was given
    std::vector<MeasuredPoint> points;
};

struct MeasuredFile {
    std::string path;
    std::string layout;  // "goniophotometer text" or "angle table"
    ValueKind kind = ValueKind::Bsdf;
    // Values in an instrument's own unit (a bracketed unit such as [uA], or
    // --units relative): proportional to DSF with an unknown scale
    bool relative = false;
    std::string detectorUnit;  // the bracketed unit, without brackets
    std::vector<double> wavelengthsNm;  // a spectral file's wavelengths, as listed
    std::optional<double> wavelengthNm;  // the one its values were taken at
    std::vector<Measurement> measurements;
    std::optional<double> upPhiDeg;
    std::string sampleName, column, colorimetry;
    bool colorimetryAssumed = false;  // no #colorimetry line: CIE-Y, one value a line, is assumed
    std::vector<std::pair<std::string, std::string>> keywords;  // kept as found
    std::vector<std::string> warnings;  // "file:line: ..." about how the file was read
};

// What the command line says about every file.
struct ParseOptions {
    std::optional<ValueKind> units;  // overrides the file's own word
    bool relative = false;           // every value is a relative DSF, whatever the file says
    std::optional<double> wavelengthUm;  // of spectral files: the wavelength to take, in micrometres
    bool degrees = false;            // angle tables in degrees, not radians
    std::string column;              // the angle table's value column
};

// Text from `file`'s line `line` as it is kept: valid UTF-8, each invalid byte
// replaced by U+FFFD with a warning naming the file, the line and `what`.
std::string KeptText(std::string_view text, MeasuredFile* file, int line, const std::string& what);

// Values too small for a double, read as 0: counted while a file is read, warned about once.
struct Underflows {
    long long count = 0;
    int firstLine = 0;
    void Note(bool underflowed, int line) {
        if (underflowed && count++ == 0) firstLine = line;
    }
    // Add the warning to `file`, if any value underflowed.
    void Warn(MeasuredFile* file) const;
};

// Refuse a repeated direction with another value; drop one that repeats its value.
void RefuseConflictingDuplicates(Measurement* measurement, const std::string& path);

// Which layout a file's first non-blank line names: '#' for goniophotometer
// text, an upper-case keyword or VARS for an angle table; empty otherwise.
std::string RecogniseLayout(std::string_view firstLine);

}  // namespace probe
