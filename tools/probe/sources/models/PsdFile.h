// PsdFile.h - a surface's isotropic power spectral density as profilometer
// software exports it: two columns, spatial frequency f in cycles per um and
// PSD in um^4 (um^3 for a profile's one-dimensional PSD), after a first line
// "# psd 2d" or "# psd 1d" that says which, since the two differ.
//
// Fields are separated by blanks, tabs, commas or semicolons; further lines
// starting with '#' and blank lines are skipped. Frequencies must be finite,
// positive and rising; PSD values finite and positive (they are interpolated
// log-log); at least two rows. A one-dimensional PSD, taken as two-sided
// (its integral over -inf..inf is sigma^2), is turned into the isotropic
// two-dimensional one at the same frequencies by the inverse Abel transform
// PSD2(f) = -(1 / pi) int_f^inf PSD1'(u) / sqrt(u^2 - f^2) du, with its last
// log-log segment continued beyond the file where it falls.
// Every fault throws std::runtime_error naming the file and line.
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace probe {

struct PsdTable {
    std::vector<double> frequency, psd;  // cycles per um, um^4 (two-dimensional)
    bool fromProfile = false;            // converted from a "# psd 1d" file
};

PsdTable ParsePsd(std::istream& in, const std::string& path);
PsdTable ReadPsdFile(const std::string& path);

// The table at f: log-log between rows, flat below the first, and beyond the last
// falling to zero within a few per cent of frequency (as f^-40, so that no step is integrated).
double PsdAt(const PsdTable& table, double f);
// sigma^2 in um^2 over frequencies 0..fMax of the interpolated table.
double PsdBandVariance(const PsdTable& table, double fMax);

}  // namespace probe
