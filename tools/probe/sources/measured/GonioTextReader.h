// GonioTextReader.h - goniophotometer text files, one incident direction each.
//
// Header lines start with '#' and come before every data line. Understood:
// "#format: theta phi DSF" (or BSDF, BRDF, BTDF; any other word, or no format
// line, is an error), "#intheta T" with "#inphi P" or "#incident_angle T P"
// (degrees; without an azimuth it is taken as 0, with a warning away from
// normal incidence), "#upphi P", "#colorimetry: CIE-Y" (assumed without the line, one value a
// line) or "CIE-XYZ" (three values; Y is used), "#sample_name "..."" and
// "#datapoints_in_file: N", checked against the data lines; "#theta_in" and
// "#phi_in" are read as "#intheta" and "#inphi". A spectral file ("#spectral",
// "#number of datapoints per loop in file: N", "#lambda= ..." in nm) is read at
// --wavelength. Other header lines are ignored; a format, incident angle or
// colorimetry said twice must agree. A data line is the scattered theta and phi in degrees
// and the value(s); fields are separated by spaces or tabs; blank lines are
// skipped. The points may come in any order.
#pragma once

#include "tools/probe/sources/measured/MeasuredFile.h"

namespace probe {

// Parse one file's text; throws ParseError naming the file and line.
MeasuredFile ParseGonioText(std::istream& in, const std::string& path, const ParseOptions& options);

}  // namespace probe
