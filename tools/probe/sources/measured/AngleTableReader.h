// AngleTableReader.h - comma-separated angle tables, several incident
// directions in one file.
//
// Keyword lines come first, a keyword, a space and a value; "NUM_POINTS N",
// when present, is checked against the rows, and the others are kept for the
// record. A "VARS" line then names the columns: theta_i, phi_i, theta_s,
// phi_s and one or more value columns. Rows of numbers follow, separated by
// commas with optional spaces; blank lines are skipped. Angles are in radians
// unless ParseOptions::degrees; a file whose angles exceed 2 pi is refused
// with a hint to --degrees. With several value columns ParseOptions::column
// picks one by name. The value is a BSDF unless its column is named DSF.
// Rows are grouped into one measurement per incident direction, in the order
// the directions first appear.
#pragma once

#include "tools/probe/sources/measured/MeasuredFile.h"

namespace probe {

// Parse one file's text; throws ParseError naming the file and line.
MeasuredFile ParseAngleTable(std::istream& in, const std::string& path, const ParseOptions& options);

}  // namespace probe
